// The transaction sender: one transaction of ours at a time under txMu, from
// the choice of nonce to its receipt.

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/log.hpp"
#include "app/state.hpp"
#include "chain/rpc_internal.hpp"
#include "chain/tx.hpp"

namespace cairn {

using namespace std::chrono_literals;
using json = nlohmann::json;

const Error errNoKey{"还没有导入私钥"};

namespace {

// Sender state, guarded by txMu.
std::optional<PrivKey> senderKey;
std::string senderAddr;
std::int64_t nextNonce = -1;  // -1: the node's pending count decides

constexpr auto maxPause = 15s;
constexpr auto receiptPoll = 1500ms;

/// Sleeps for the pause and doubles it (at most 15 s), unless the pause would
/// end after the deadline: then returns false at once.
bool pauseBefore(std::chrono::system_clock::time_point deadline, std::chrono::seconds& pause) {
  if (std::chrono::system_clock::now() + pause > deadline) return false;
  std::this_thread::sleep_for(pause);
  pause = std::min<std::chrono::seconds>(pause * 2, maxPause);
  return true;
}

/// A receipt member as text: absent or null reads as empty; other types do not decode.
std::optional<std::string> quantity(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

/// The receipt in a node's answer, or none while the transaction is not mined.
std::optional<receipt> parseReceipt(const std::string& hash, const std::string& raw) {
  if (raw.size() <= 4) return std::nullopt;
  json doc = json::parse(raw, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto status = quantity(doc, "status");
  auto gasUsed = quantity(doc, "gasUsed");
  auto block = quantity(doc, "blockNumber");
  if (!status || !gasUsed || !block || block->empty()) return std::nullopt;
  return receipt{hash, low64(hexBig(*status)), low64(hexBig(*gasUsed)), low64(hexBig(*block))};
}

std::uint64_t currentChainId() {
  std::lock_guard lock(stateMu);
  return chainId;
}

}  // namespace

Status sendRaw(std::span<const std::uint8_t> raw) {
  json params = json::array({"0x" + toHex(raw)});
  Error last;
  for (const auto& url : rpcEndpoints) {
    auto sent = rpcOnce(url, "eth_sendRawTransaction", params);
    if (sent) return {};
    std::string text = lowered(sent.error().text);
    if (containsAny(text, {"already known", "already imported", "known transaction"})) return {};
    // No other node could take a transaction refused for these reasons.
    if (sent.error().rpc && containsAny(text, {"insufficient funds", "nonce too low", "intrinsic gas"}))
      return std::unexpected(sent.error());
    last = sent.error();
  }
  return std::unexpected(last);
}

bool txKnown(const std::string& hash) {
  auto found = rpc("eth_getTransactionByHash", json::array({hash}));
  return found && found->size() > 4;
}

void setSenderKey(const std::optional<PrivKey>& key) {
  std::lock_guard lock(txMu);
  senderKey = key;
  senderAddr = key ? privToAddr(*key) : std::string();
  nextNonce = -1;
}

Result<receipt> send(std::string_view to, std::span<const std::uint8_t> calldata, std::uint64_t gasLimit,
                     std::chrono::system_clock::time_point deadline, std::chrono::milliseconds receiptLimit) {
  std::lock_guard lock(txMu);
  if (!senderKey) return std::unexpected(errNoKey);
  // The node's price as it is, for every attempt of this call.
  auto price = rpcBig("eth_gasPrice", nullptr);
  if (!price) return std::unexpected(price.error());
  const std::uint64_t chain = currentChainId();

  std::chrono::seconds pause = 1s;
  std::vector<std::string> hashes;
  std::string chosen;
  for (;;) {
    auto count = rpcBig("eth_getTransactionCount", json::array({senderAddr, "pending"}));
    if (!count) {
      if (pauseBefore(deadline, pause)) continue;
      return std::unexpected(count.error());
    }
    std::int64_t nonce = std::max(static_cast<std::int64_t>(low64(*count)), nextNonce);
    auto tx = signTx(*senderKey, chain, static_cast<std::uint64_t>(nonce), *price, gasLimit, to, std::nullopt,
                     calldata);
    if (!tx) return std::unexpected(tx.error());
    hashes.push_back(tx->hash);

    auto sent = sendRaw(tx->raw);
    if (sent) {
      nextNonce = nonce + 1;
      chosen = tx->hash;
      break;
    }
    std::string refusal = lowered(sent.error().text);
    if (containsAny(refusal, {"nonce too low", "replacement transaction underpriced"})) {
      // The nonce is taken: by one of our own attempts that made it after all, or by another client.
      nextNonce = nonce + 1;
      for (const auto& h : hashes)
        if (txKnown(h)) chosen = h;
      if (!chosen.empty()) break;
      logf("⚠ 交易 nonce 被占用：这个私钥是否同时在别的矿机/钱包里使用？一台电脑一个私钥。");
      continue;
    }
    if (containsAny(refusal, {"insufficient funds"}))
      return fail("BNB 余额不够付 gas，请往这个地址充一点 BNB");
    if (isTransient(sent.error()) && pauseBefore(deadline, pause)) continue;
    return std::unexpected(sent.error());
  }
  return waitReceipt(chosen, receiptLimit);
}

Result<receipt> waitReceipt(const std::string& hash, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto answer = rpc("eth_getTransactionReceipt", json::array({hash}));
    if (answer)
      if (auto mined = parseReceipt(hash, *answer)) return *mined;
    std::this_thread::sleep_for(receiptPoll);
  }
  nextNonce = -1;
  return fail(format("交易 %s 3 分钟内没有上链", hash));
}

std::string revertName(const Error& e) {
  static constexpr std::array<std::string_view, 14> customErrors{
      "NotStarted()",           "EpochOutOfRange()", "EpochNotOpen()",    "SubmissionWindowClosed()",
      "DifficultyOutOfRange()", "InvalidTip()",      "ZeroBeneficiary()", "DuplicateSolution()",
      "InsufficientWork()",     "EpochNotFinal()",   "AlreadyClaimed()",  "NothingToClaim()",
      "InsufficientProgress()", "ZeroAmount()"};
  for (std::string_view signature : customErrors) {
    Hash32 h = keccak({reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()});
    if (e.text.find(toHex(std::span(h).first<4>())) != std::string::npos) return std::string(signature);
  }
  return logCut(e.text);
}

}  // namespace cairn
