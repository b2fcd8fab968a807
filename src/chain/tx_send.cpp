// The transaction lane: one transaction of ours at a time under laneMu_, from
// the choice of nonce to its receipt, each signed for the wallet it was made for.

#include "chain/tx_send.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <tuple>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "base/units.hpp"
#include "chain/abi.hpp"
#include "chain/reads.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/tx_sign.hpp"

namespace cairn {

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

constexpr auto maxPause = 15s;

/// A receipt quantity: hexadecimal digits, "0x" optional; null, "" and "0x" alone are none.
std::optional<std::uint64_t> receiptQuantity(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  auto v = parseHexQuantity(it->get_ref<const std::string&>());
  if (!v) return std::nullopt;
  return low64(*v);
}

}  // namespace

Result<std::optional<Receipt>> parseReceipt(const std::string& hash, const std::string& raw) {
  Json doc = Json::parse(raw, nullptr, false);
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) return fail(zh::receiptUnreadable, RpcFailure::badAnswer);
  // A pending transaction's receipt, as some nodes give it: no block yet.
  auto block = doc.find("blockNumber");
  if (block == doc.end() || block->is_null() || *block == "") return std::nullopt;
  auto status = receiptQuantity(doc, "status"), gasUsed = receiptQuantity(doc, "gasUsed"),
       number = receiptQuantity(doc, "blockNumber");
  if (!status || !gasUsed || !number) return fail(zh::receiptUnreadable, RpcFailure::badAnswer);
  return Receipt{hash, *status, *gasUsed, *number};
}

Result<std::optional<Receipt>> getReceipt(RpcClient& rpc, const std::string& hash) {
  std::optional<Receipt> mined;
  auto answer =
      rpc.rpc("eth_getTransactionReceipt", Json::array({hash}), [&](const std::string& raw) -> Status {
        auto parsed = parseReceipt(hash, raw);
        if (!parsed) return std::unexpected(parsed.error());
        mined = std::move(*parsed);
        return {};
      });
  if (!answer) return std::unexpected(answer.error());
  return mined;
}

namespace {

/// The receipt as any endpoint has it, all asked at once: one that lags behind, or lost the
/// transaction, must not hide a receipt another holds.
std::optional<Receipt> receiptFromAny(RpcClient& rpc, const std::string& hash, const std::stop_token& stop) {
  for (const auto& answer : rpc.rpcEach("eth_getTransactionReceipt", Json::array({hash}), stop)) {
    if (!answer) continue;
    if (auto mined = parseReceipt(hash, *answer); mined && *mined) return *mined;
  }
  return std::nullopt;
}

}  // namespace

Result<bool> txKnown(RpcClient& rpc, const std::string& hash) {
  auto found = rpc.rpcFind("eth_getTransactionByHash", Json::array({hash}));
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

std::optional<WalletId> Sender::setSenderKey(const std::optional<PrivKey>& key) {
  return key_.load(key);
}

void Sender::close(std::chrono::milliseconds grace) {
  closeBy_.store(clock_.now() + grace);
  closing_.request_stop();
  MutexLock lane(laneMu_);
}

bool Sender::pauseBefore(std::chrono::system_clock::time_point deadline, std::chrono::seconds& pause) {
  if (clock_.now() + pause > deadline) return false;
  if (!clock_.sleepFor(pause, closing_.get_token())) return false;
  pause = std::min<std::chrono::seconds>(pause * 2, maxPause);
  return true;
}

namespace {

// A receipt this many blocks below the head is final on BNB Smart Chain, whose fast finality
// settles a block within two or three; the room is for slower nodes and test chains.
constexpr std::uint64_t finalDepth = 15;
// Receipts watched at most: a lane sends one transaction at a time, a few a minute at most.
constexpr std::size_t watchedMax = 16;

/// What the chain says about an attempt that no node confirmed taking.
enum class AttemptFate {
  seen,  ///< a node knows it or holds its receipt: it is the transaction of this call
  dead,  ///< the account's mined count passed its nonce without it: it can never be mined
  open,  ///< neither yet: it may still be mined, so no other copy may be signed
};

/// An account count ("pending" or "latest"). A missing or null count is an error,
/// never 0: acting on a 0 would sign again every nonce the account ever used.
Result<std::uint64_t> accountCount(RpcClient& rpc, const Address& addr, const char* tag) {
  auto v = rpc.rpcBig("eth_getTransactionCount", Json::array({addr.text(), tag}));
  if (!v) return std::unexpected(v.error());
  // Nonces are signed 64-bit numbers here; a wider count is no count to act on.
  if (mpz_sizeinbase(v->get_mpz_t(), 2) > 63) return fail(zh::nodeNumberNotHex, RpcFailure::badAnswer);
  return low64(*v);
}

/// Asks the chain about an attempt. The mined count is read first: a nonce the count has
/// passed is settled, so a hash unknown after that read was not the one mined there.
Result<AttemptFate> fateOf(RpcClient& rpc, const Address& addr, std::uint64_t nonce, const std::string& hash,
                           std::uint64_t& mined) {
  auto count = accountCount(rpc, addr, "latest");
  if (!count) return std::unexpected(count.error());
  mined = *count;
  auto known = txKnown(rpc, hash);
  if (!known) return std::unexpected(known.error());
  if (*known) return AttemptFate::seen;
  auto onChain = getReceipt(rpc, hash);
  if (!onChain) return std::unexpected(onChain.error());
  if (*onChain) return AttemptFate::seen;
  return mined > nonce ? AttemptFate::dead : AttemptFate::open;
}

/// One endpoint's word on a transaction whose receipt is gone: off the chain when it does not
/// know it or knows it pending again; on it when it knows it in a block (it only lags behind with
/// its receipts); none when it gave no readable answer.
std::optional<bool> offChainSays(const Result<std::string>& answer) {
  if (!answer || answer->empty()) return std::nullopt;
  const Json doc = Json::parse(*answer, nullptr, false);
  if (doc.is_null()) return true;
  if (!doc.is_object()) return std::nullopt;
  auto block = doc.find("blockNumber");
  if (block == doc.end() || block->is_null()) return true;
  if (block->is_string() && !block->get_ref<const std::string&>().empty()) return false;
  return std::nullopt;
}

/// Whether the endpoints agree that a transaction whose receipt is gone is off the chain. Each is
/// asked at once, so that one that hangs costs its own limit, not the sum of them. None may know
/// it in a block, and two must say it is off (the only one, where there is one): an endpoint
/// that answers null to everything must not take a mined proof off the books.
bool offChainByAll(RpcClient& rpc, const std::string& hash, const std::stop_token& stop) {
  const auto answers = rpc.rpcEach("eth_getTransactionByHash", Json::array({hash}), stop);
  std::size_t off = 0;
  bool onChain = false;
  for (const auto& answer : answers) {
    const auto says = offChainSays(answer);
    if (!says) continue;
    if (*says)
      ++off;
    else
      onChain = true;
  }
  return !onChain && off >= std::min<std::size_t>(2, answers.size());
}

}  // namespace

Result<Receipt> Sender::send(const TxRequest& request, std::chrono::milliseconds receiptLimit) {
  MutexLock lane(laneMu_);
  // Asked again before every signature: a key switch while this request waited for the lane, or
  // between its attempts, must not have the new key sign for the old wallet.
  if (closing_.stop_requested()) return fail(zh::exitingUnsent, LaneRefusal::closing);
  if (auto key = key_.keyFor(request.from); !key) return std::unexpected(key.error());
  const auto taken = clock_.now();
  if (request.deadline.closedAt(taken)) return fail(zh::windowClosedUnsent, LaneRefusal::windowClosed);
  const auto deadline = request.deadline.from(taken);
  // Before a nonce is chosen: one that a reorganisation freed again must be the next one.
  recheckMined();
  // The node's price as it is, for every attempt of this call, unless it is above the user's
  // ceiling: an endpoint that quotes a wrong price must not have a transaction signed at it.
  auto price = getGasPrice(rpc_);
  if (!price) return std::unexpected(price.error());
  if (const mpz_class ceiling = ceiling_(); *price > ceiling)
    return fail(fmt::format(zh::gasPriceAboveCeiling, fmtUnits(*price, 9, 2), fmtUnits(ceiling, 9, 2)),
                LaneRefusal::gasPriceHigh);
  return drive(request, deadline, *price, std::nullopt, receiptLimit);
}

Result<Receipt> Sender::drive(const TxRequest& request, TimePoint deadline, const mpz_class& price,
                              std::optional<Attempt> live, std::chrono::milliseconds receiptLimit) {
  const WalletId& wallet = request.from;
  const Address& from = wallet.address;
  std::chrono::seconds pause = 1s;
  // `live` is the newest attempt while it may still be mined. A new nonce is signed only once the
  // chain proved it dead, so a call puts at most one transaction on the chain, whatever answers
  // were lost on the way; earlier attempts are all dead and are not asked about again.
  Error last;
  for (;;) {
    if (clock_.now() > deadline && !last.text.empty()) return std::unexpected(last);
    bool accepted = false;
    if (live) {
      std::uint64_t mined = 0;
      auto fate = fateOf(rpc_, from, live->nonce, live->hash, mined);
      if (!fate) {
        last = fate.error();
        if (pauseBefore(deadline, pause)) continue;
        return std::unexpected(last);
      }
      if (*fate == AttemptFate::dead) {
        // Another transaction took the nonce; ours can never be mined. Sign again at once
        // above everything the chain has mined.
        key_.setNextNonce(wallet, std::max<std::int64_t>(static_cast<std::int64_t>(live->nonce) + 1,
                                                         static_cast<std::int64_t>(mined)));
        live.reset();
        log_.logLine(zh::nonceTaken);
        continue;
      }
      accepted = *fate == AttemptFate::seen;
      // Still open: give the nodes the very same transaction again, never a second one.
      if (!accepted && live->refusedAsTaken && !pauseBefore(deadline, pause)) return std::unexpected(last);
    } else {
      auto count = accountCount(rpc_, from, "pending");
      if (!count) {
        last = count.error();
        if (pauseBefore(deadline, pause)) continue;
        return std::unexpected(last);
      }
      auto key = key_.keyFor(wallet);
      if (!key) return std::unexpected(key.error());
      std::int64_t nonce = std::max(static_cast<std::int64_t>(*count), key_.nextNonce(wallet));
      // A removed transaction at this nonce or above is no hole any more: this one takes its place.
      std::erase_if(unfilled_, [&](const Mined& u) {
        return u.request.from.address == from && u.attempt.nonce >= static_cast<std::uint64_t>(nonce);
      });
      LegacyTx draft{chainId_.load(), static_cast<std::uint64_t>(nonce),
                     price,           request.gasLimit,
                     request.to,      std::nullopt,
                     request.data};
      auto tx = signTx(*key, draft);
      if (!tx) return std::unexpected(tx.error());
      live = Attempt{static_cast<std::uint64_t>(nonce), tx->hash, std::move(tx->raw)};
    }

    if (!accepted) {
      auto sent = broadcaster_.broadcast(live->raw, live->hash, closing_.get_token());
      if (!sent) {
        last = sent.error();
        const std::error_code refusal = sent.error().kind;
        live->refusedAsTaken = refusal == NodeRefusal::nonceTooLow || refusal == NodeRefusal::underpriced;
        // The nonce is taken: by this attempt itself, which made it after all, or by another
        // transaction. The next round asks the chain which, at once.
        if (live->refusedAsTaken) continue;
        if (refusal == NodeRefusal::insufficientFunds)
          return fail(zh::noBnbForGas, NodeRefusal::insufficientFunds);
        if (isTransient(sent.error()) && pauseBefore(deadline, pause)) continue;
        return std::unexpected(sent.error());
      }
    }
    key_.setNextNonce(wallet, static_cast<std::int64_t>(live->nonce) + 1);

    auto waited = waitReceipt(wallet, *live, receiptLimit);
    if (!waited) return std::unexpected(waited.error());
    if (waited->receipt) {
      mined_.push_back(Mined{request, deadline, price, *live, *waited->receipt});
      if (mined_.size() > watchedMax) mined_.erase(mined_.begin());
      return *waited->receipt;
    }
    // Another transaction took the nonce while we waited: ours can never be mined.
    key_.setNextNonce(wallet, std::max<std::int64_t>(static_cast<std::int64_t>(live->nonce) + 1,
                                                     static_cast<std::int64_t>(waited->minedCount)));
    log_.logLine(zh::nonceTaken);
    const std::string lost = live->hash;
    live.reset();
    last = Error{fmt::format(zh::txNonceTakenUnmined, lost), TxFailure::nonceTaken};
    if (clock_.now() >= deadline) return std::unexpected(last);
  }
}

Result<Sender::Waited> Sender::waitReceipt(const WalletId& wallet, const Attempt& attempt,
                                           std::chrono::milliseconds limit) {
  const auto end = clock_.now() + limit;
  auto watchAt = clock_.now() + receiptWatch;
  // A closing lane still waits for the transaction it sent, until the close's grace runs out:
  // the last pause ends with the grace, not a poll after it (Windows ends a closed console's
  // process 5 s after the request), and the receipt is asked for once more then.
  for (;;) {
    if (auto mined = getReceipt(rpc_, attempt.hash); mined && *mined) return Waited{*mined};
    if (clock_.now() >= watchAt && !closing_.stop_requested()) {
      // Not mined yet: the same bytes again, to every endpoint, before any question and without
      // waiting for their answers, whatever the nodes say of it: a node that knows it may be the
      // one that swallowed it, or lose it from its pool the moment after (a restarted node, a
      // load-balanced endpoint), and a question to an endpoint that hangs must not hold the
      // bytes back for its whole limit. Given to a node that mined it or saw its nonce taken, it
      // is only refused. The look at the chain that follows tells what became of it.
      broadcaster_.giveAgain(attempt.raw, attempt.hash);
      if (auto mined = receiptFromAny(rpc_, attempt.hash, closing_.get_token())) return Waited{mined};
      std::uint64_t minedCount = 0;
      auto fate = fateOf(rpc_, wallet.address, attempt.nonce, attempt.hash, minedCount);
      if (fate && *fate == AttemptFate::dead) return Waited{std::nullopt, minedCount};
      // The chain's count is below our nonce: an earlier transaction of the account is not
      // mined. One of ours that a reorganisation took away would hold this one back for good, so
      // the receipts returned lately are looked at now, not before the next signature, and the
      // removed ones are given to the nodes again. A node that went through the reorganisation
      // may have dropped this one from its pool with them: once they are back, so is this one.
      if (fate && minedCount < attempt.nonce) {
        const bool removedOne = recheckMined();
        if (fillBelow(wallet.address, attempt.nonce, minedCount) || removedOne)
          std::ignore = broadcaster_.broadcast(attempt.raw, attempt.hash, closing_.get_token());
      }
      watchAt = clock_.now() + receiptWatch;
    }
    const auto until = std::min(end, closeBy_.load());
    const auto now = clock_.now();
    if (now >= until) break;
    (void)clock_.sleepFor(std::min<std::chrono::nanoseconds>(receiptPoll, until - now), {});
  }
  if (clock_.now() < end)
    return fail(fmt::format(zh::txUnminedAtExit, attempt.hash), TxFailure::unminedAtExit);
  key_.setNextNonce(wallet, -1);
  return fail(fmt::format(zh::txUnminedInTime, attempt.hash), TxFailure::unminedInTime);
}

void Sender::lookAgain() {
  if (closing_.stop_requested() || !laneMu_.tryLock()) return;
  recheckMined();
  laneMu_.unlock();
}

void watchLane(Sender& sender, Clock& clock, const std::stop_token& stop) {
  while (clock.sleepFor(receiptWatch, stop)) sender.lookAgain();
}

bool Sender::recheckMined() {
  if (mined_.empty()) return false;
  auto head = getBlock(rpc_, "latest");
  if (!head) return false;  // no look at the chain now: the next transaction looks again
  std::vector<Mined> removed;
  std::erase_if(mined_, [&](const Mined& m) {
    auto r = getReceipt(rpc_, m.receipt.hash);
    if (!r) return false;
    if (*r) return (*r)->block + finalDepth <= head->number;
    if (!offChainByAll(rpc_, m.receipt.hash, closing_.get_token())) return false;
    removed.push_back(m);
    return true;
  });
  for (Mined& m : removed) {
    // The chain's count decides the next nonce again: ours may be a nonce the chain no longer has.
    key_.setNextNonce(m.request.from, -1);
    log_.logf(zh::txRemovedByReorg, m.receipt.hash);
    log_.appendLog(
        fmt::format("reorg tx={} nonce={} block={}", m.receipt.hash, m.attempt.nonce, m.receipt.block));
    Reorged told{m.receipt, std::nullopt};
    // A reverted transaction would only revert again; one of a wallet switched away is not ours
    // to send any more.
    if (m.receipt.status == 1 && clock_.now() < m.deadline && key_.keyFor(m.request.from)) {
      m.attempt.refusedAsTaken = false;
      told.again = drive(m.request, m.deadline, m.price, m.attempt, receiptWait);
    }
    if (!told.again || !*told.again) {
      unfilled_.push_back(m);
      if (unfilled_.size() > watchedMax) unfilled_.erase(unfilled_.begin());
    }
    if (m.request.onReorg) m.request.onReorg(told);
  }
  return !removed.empty();
}

bool Sender::fillBelow(const Address& wallet, std::uint64_t nonce, std::uint64_t minedCount) {
  // The chain's count has passed these: mined again after all, or taken by another transaction.
  std::erase_if(unfilled_, [&](const Mined& u) {
    return u.request.from.address == wallet && u.attempt.nonce < minedCount;
  });
  // The nodes of a real chain put a reorganised transaction back in their pools anyway; its own
  // bytes are the one way to fill the nonce without signing anything new. Whatever the nodes
  // answer, the waiting transaction's next look at the chain tells whether it worked.
  bool gave = false;
  for (const Mined& u : unfilled_)
    if (u.request.from.address == wallet && u.attempt.nonce < nonce) {
      std::ignore = broadcaster_.broadcast(u.attempt.raw, u.attempt.hash, closing_.get_token());
      gave = true;
    }
  return gave;
}

std::string revertName(const Error& e) {
  // The revert data the node sent: its first four bytes are the custom error's selector.
  if (e.rpc && e.rpc->data.is_string()) {
    const auto data = parseHex(e.rpc->data.get<std::string>());
    if (data && data->size() >= 4) {
      const std::span<const std::uint8_t> sent = std::span(*data).first<4>();
      for (std::string_view signature : customErrors)
        if (std::ranges::equal(selector(signature), sent)) return std::string(signature);
    }
  }
  return logCut(e.text);
}

}  // namespace cairn
