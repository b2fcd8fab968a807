#pragma once
// Sending transactions: broadcasting over the endpoints, receipts, and the lane with its key,
// nonce and retries. One transaction of ours is in flight at a time (laneMu_, from the choice of
// nonce to the receipt).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "app/wallet_id.hpp"
#include "base/address.hpp"
#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/thread_safety.hpp"
#include "chain/broadcast.hpp"
#include "chain/keys.hpp"
#include "chain/loaded_key.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// Whether a node knows the transaction ("eth_getTransactionByHash": null is "not known").
[[nodiscard]] Result<bool> txKnown(RpcClient& rpc, const std::string& hash);

/// The outcome of a mined transaction; only status 1 is a success.
struct Receipt {
  std::string hash;
  std::uint64_t status = 0;
  std::uint64_t gasUsed = 0;
  std::uint64_t block = 0;
};

/// Why a transaction a node accepted gave no receipt to the call that sent it.
enum class TxFailure {
  unminedAtExit = 1,  ///< the program stopped before it was mined
  unminedInTime,      ///< it was not mined within receiptWait
  nonceTaken,         ///< another transaction took its nonce: it can never be mined
};
template <>
inline constexpr std::string_view kindDomain<TxFailure> = "tx";
inline constexpr auto txFailureNames =
    std::to_array<std::string_view>({"unminedAtExit", "unminedInTime", "nonceTaken"});
template <>
inline constexpr std::span<const std::string_view> kindNames<TxFailure> = txFailureNames;

/// The receipt in the raw result of "eth_getTransactionReceipt"; none while the transaction is
/// not mined (null, or a "blockNumber" that is null or empty). An answer that is neither, or whose
/// status or gas used is no quantity, is an error: a bad answer, never a status of 0.
[[nodiscard]] Result<std::optional<Receipt>> parseReceipt(const std::string& hash, const std::string& raw);

/// The transaction's receipt, asked of the endpoints in turn; none while it is not mined.
[[nodiscard]] Result<std::optional<Receipt>> getReceipt(RpcClient& rpc, const std::string& hash);

/// How long `send` waits for the receipt of a transaction a node accepted.
inline constexpr std::chrono::milliseconds receiptWait = std::chrono::seconds(180);
/// How often it asks for the receipt meanwhile.
inline constexpr std::chrono::milliseconds receiptPoll{1500};
/// How often the wait also asks whether any node still knows the transaction, and whether another
/// transaction took its nonce: a node that forgot it is given the same bytes again, and a nonce
/// taken ends the wait at once instead of after three minutes.
inline constexpr std::chrono::milliseconds receiptWatch{5000};

/// When the attempts to get a transaction accepted end.
class TxDeadline {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  /// A proof's: the end of its submission window. Taken by the lane after it, the request is
  /// refused unsent.
  [[nodiscard]] static TxDeadline window(TimePoint closes) { return TxDeadline(closes, {}); }
  /// Counted from the moment the lane takes the request: a wait for the lane costs none of it.
  [[nodiscard]] static TxDeadline after(std::chrono::milliseconds patience) {
    return TxDeadline(std::nullopt, patience);
  }
  /// Whether a request taken at `taken` comes too late to be sent at all.
  [[nodiscard]] bool closedAt(TimePoint taken) const { return closes_ && taken >= *closes_; }
  /// The deadline of a request taken at `taken`.
  [[nodiscard]] TimePoint from(TimePoint taken) const { return closes_.value_or(taken + patience_); }

 private:
  TxDeadline(std::optional<TimePoint> closes, std::chrono::milliseconds patience)
      : closes_(closes), patience_(patience) {}
  std::optional<TimePoint> closes_;
  std::chrono::milliseconds patience_;
};

struct Reorged;

/// One transaction asked of the lane: a call of `to` made for the wallet `from`.
struct TxRequest {
  WalletId from;  ///< signed only while this very wallet (address and generation) is loaded
  Address to;
  Bytes data;
  std::uint64_t gasLimit = 0;
  TxDeadline deadline;
  /// Told when a reorganisation took the receipt `send` returned away again, with the lane's
  /// lock held, on the thread of the lane's next caller: it takes only leaf locks (the log's,
  /// mining's) and never sends.
  std::function<void(const Reorged&)> onReorg = {};
};

/// A receipt a reorganisation took away, and what sending the transaction again came to: none
/// when it was not sent again (its deadline had passed, its wallet is no longer loaded, or it had
/// reverted).
struct Reorged {
  Receipt lost;
  std::optional<Result<Receipt>> again;
};

/// The highest gas price, in wei, a transaction may be signed at. Asked once for each
/// transaction, so that a changed setting holds from the next one on.
using GasCeilingFn = std::function<mpz_class()>;
/// The ceiling of the default settings, for a lane or monitor given none of its own.
[[nodiscard]] inline GasCeilingFn defaultGasCeiling() {
  return [] { return maxGasPriceWei(Settings{}); };
}

/// The transaction lane: one transaction of ours in flight at a time (laneMu_, held from the
/// choice of nonce to the receipt), each signed for the wallet its request names. laneMu_ comes
/// before the key's lock, the RPC client's and the log's. Its pauses and polls wait through the
/// clock.
class Sender {
 public:
  /// `ceiling` (none: the default one) is asked under laneMu_, so it takes only leaf locks.
  Sender(RpcClient& rpc, Log& log, Clock& clock = systemClock(), GasCeilingFn ceiling = {})
      : rpc_(rpc),
        log_(log),
        clock_(clock),
        ceiling_(ceiling ? std::move(ceiling) : defaultGasCeiling()),
        broadcaster_(rpc) {}

  /// Switches the key transactions are signed with (none: no key); returns the wallet it
  /// loaded, a new generation. Never waits for the lane.
  std::optional<WalletId> setSenderKey(const std::optional<PrivKey>& key);
  /// The chain ID every transaction is signed for; set once the chain is bound.
  void setChainId(std::uint64_t id) { chainId_.store(id); }

  /// Signs and sends the request, retrying passing trouble until its deadline, then waits up to
  /// `receiptLimit` for the receipt whatever the deadline; a transaction whose nonce another one
  /// took during the wait is signed again at the next nonce while the deadline allows. Refuses
  /// unsent a request whose wallet is no longer loaded (also between attempts) or whose window
  /// closed while it waited for the lane, and signs nothing at a gas price above the ceiling (a
  /// gasPriceHigh refusal). Before it signs, it looks again at the receipts it returned lately: one
  /// a reorganisation took away is sent again (the same bytes while its nonce is free) and its
  /// request told. A reverted transaction is a receipt with Status 0, not an error.
  [[nodiscard]] Result<Receipt> send(const TxRequest& request,
                                     std::chrono::milliseconds receiptLimit = receiptWait) EXCLUDES(laneMu_);

  /// The program is stopping: no new request is taken (a closing refusal), the one in flight
  /// stops its retries at once and waits for its receipt no longer than `grace` from now.
  /// Returns once no transaction is in flight.
  void close(std::chrono::milliseconds grace) EXCLUDES(laneMu_);
  /// Whether close() has been called.
  [[nodiscard]] bool closing() const { return closing_.stop_requested(); }

  /// Looks again at the receipts returned lately while the lane is idle, so that one a
  /// reorganisation took away goes back to the chain before the lane has other work; a lane
  /// busy with a transaction looks itself, and this returns at once.
  void lookAgain() EXCLUDES(laneMu_);

 private:
  using TimePoint = std::chrono::system_clock::time_point;

  /// One signed attempt of a call. Signing is deterministic and the price fixed for the
  /// call, so the same nonce always gives the same hash and raw bytes.
  struct Attempt {
    std::uint64_t nonce = 0;
    std::string hash;
    Bytes raw;
    bool refusedAsTaken = false;  ///< its last broadcast was refused because the nonce is in use
  };
  /// A transaction of ours whose receipt we returned, watched until it lies deep enough.
  struct Mined {
    TxRequest request;
    TimePoint deadline;
    mpz_class price;
    Attempt attempt;
    Receipt receipt;
  };
  /// What a receipt wait came to: the receipt, or (none) the nonce taken by another transaction,
  /// with the account's mined count then.
  struct Waited {
    std::optional<Receipt> receipt;
    std::uint64_t minedCount = 0;
  };

  /// Gets a transaction of the request on the chain: from `live` (an attempt already signed) or a
  /// new one, until its receipt, a final refusal or the deadline.
  [[nodiscard]] Result<Receipt> drive(const TxRequest& request, TimePoint deadline, const mpz_class& price,
                                      std::optional<Attempt> live, std::chrono::milliseconds receiptLimit)
      REQUIRES(laneMu_);
  /// Asks for the receipt every 1.5 s until `limit` has passed (or a close's grace), and once more
  /// then; every 5 s also whether a node still knows the transaction (else it is broadcast
  /// again), whether its nonce was taken (the wait ends) and, while the chain's count is below
  /// its nonce, whether a reorganisation took an earlier one of ours away. On time-out the wallet's next
  /// transaction takes the node's nonce again.
  [[nodiscard]] Result<Waited> waitReceipt(const WalletId& wallet, const Attempt& attempt,
                                           std::chrono::milliseconds limit) REQUIRES(laneMu_);
  /// Looks again at the receipts returned lately: those deep enough are final and forgotten; one
  /// a reorganisation took away is recorded, sent again while it can still count, and its
  /// request told. One that is not mined again as its request is kept in unfilled_: its free
  /// nonce would hold a later transaction of ours back for good. Returns whether one was taken
  /// away. Called before each signature, by a receipt wait that sees the chain's count below its
  /// nonce, and by an idle lane's look.
  bool recheckMined() REQUIRES(laneMu_);

  /// Gives the nodes again the removed transactions of unfilled_ that the wallet's transaction at
  /// `nonce` waits for, the chain's count being `minedCount`; forgets those the chain has settled.
  /// Returns whether it gave any.
  bool fillBelow(const Address& wallet, std::uint64_t nonce, std::uint64_t minedCount) REQUIRES(laneMu_);

  /// Sleeps for the pause and doubles it (at most 15 s), unless the pause would end after the
  /// deadline or the lane is closing: then returns false at once.
  bool pauseBefore(std::chrono::system_clock::time_point deadline, std::chrono::seconds& pause);

  RpcClient& rpc_;
  Log& log_;
  Clock& clock_;
  const GasCeilingFn ceiling_;  // fixed at construction; what it reads has its own lock
  std::atomic<std::uint64_t> chainId_{0};
  LoadedKey key_;
  Broadcaster broadcaster_;
  Mutex laneMu_;                                  // held for a whole transaction; before key_'s lock
  std::vector<Mined> mined_ GUARDED_BY(laneMu_);  // oldest first
  /// Transactions a reorganisation took away that were not mined again: while the chain's count
  /// stays at or below one's nonce, a transaction of ours above it waits for it, and each look of
  /// that wait gives its bytes again (a node may refuse them for a while: no funds, a full pool).
  std::vector<Mined> unfilled_ GUARDED_BY(laneMu_);
  std::stop_source closing_;
  std::atomic<std::chrono::system_clock::time_point> closeBy_{std::chrono::system_clock::time_point::max()};
};

/// The idle lane's watch: looks again at its receipts every `receiptWatch`, until `stop`.
void watchLane(Sender& sender, Clock& clock, const std::stop_token& stop);

/// The contract's custom error named in the error's text, else that text cut to 220 bytes.
[[nodiscard]] std::string revertName(const Error& e);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::TxFailure> : std::true_type {};
