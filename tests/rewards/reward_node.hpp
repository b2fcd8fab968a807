#pragma once
// A scripted node that plays the three contracts' reward views for one wallet, with the faults a
// test asks for, and accepts transactions with a mined receipt. Its answers follow its fields,
// which the test changes between calls.

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fmt_types.hpp"
#include "base/hex.hpp"
#include "chain/abi.hpp"
#include "chain/binding.hpp"
#include "chain/reads.hpp"
#include "fake_chain.hpp"
#include "scripted_node.hpp"

namespace cairn::testing {

inline constexpr std::uint64_t rwGenesis = 1700000000;
inline constexpr std::uint64_t rwEpochLength = 3600;
inline constexpr std::uint64_t rwGrace = 600;

inline ChainParams rewardChain() {
  ChainParams p;
  p.chainId = 56;
  p.genesis = rwGenesis;
  p.epochLength = rwEpochLength;
  p.submissionGrace = rwGrace;
  return p;
}

/// The chain time at which `epoch` can be claimed, plus `after` seconds.
inline std::uint64_t claimableAt(std::uint64_t epoch, std::int64_t after = 0) {
  return rwGenesis + (epoch + 1) * rwEpochLength + rwGrace + static_cast<std::uint64_t>(after);
}

struct RewardChainState {
  std::uint64_t time = rwGenesis;           ///< the latest block's timestamp
  std::string blockError;                   ///< non-empty: block reads fail with this message
  std::map<std::uint64_t, mpz_class> work;  ///< the wallet's work per epoch
  std::set<std::uint64_t> claimed;
  std::optional<std::uint64_t> failWorkAt;  ///< the work read of this epoch fails
  std::set<std::uint64_t> failClaimedRead;  ///< the claimed read of these epochs fails
  mpz_class pendingEach = mpz_class("1500000000000000000");
  mpz_class credited = 0;
  bool started = false;
  std::uint64_t opened = 0;                      ///< the last opened epoch
  std::map<std::uint64_t, mpz_class> totalWork;  ///< everybody's work per epoch
  bool balancesFail = false;                     ///< the ledger and token reads fail
  mpz_class progress = 0;                        ///< withdrawable from the ledger
  /// The answers to the gas estimates in turn, the last one for every later estimate; none: an
  /// estimate of 200,000.
  std::vector<NodeReply> estimates;
  std::string receiptStatus = "0x1";     ///< of every transaction
  bool creditedFailsBeforeSend = false;  ///< the ledger's credited read fails until a transaction came
  bool creditedFailsAfterSend = false;   ///< and once one came
  bool sent = false;                     ///< a transaction came
};

class RewardNode {
 public:
  RewardNode() : node_([this](const std::string& m, const nlohmann::json& p) { return reply(m, p); }) {}

  template <class F>
  void change(F&& f) {
    std::lock_guard lock(mu_);
    f(state_);
  }
  [[nodiscard]] std::string url() const { return node_.url(); }
  [[nodiscard]] const ScriptedNode& node() const { return node_; }

  /// The epochs whose work was read, in order.
  [[nodiscard]] std::vector<std::uint64_t> workReads() const {
    std::vector<std::uint64_t> out;
    for (const auto& c : node_.calls())
      if (c.method == "eth_call" && callSig(c.params) == toHex(selector("workOf(uint256,address)")))
        out.push_back(low64(argWord(c.params, 0)));
    return out;
  }

 private:
  static std::string callSig(const nlohmann::json& params) {
    return params[0]["data"].get<std::string>().substr(2, 8);
  }
  static mpz_class argWord(const nlohmann::json& params, std::size_t i) {
    std::string data = params[0]["data"].get<std::string>();
    return mpz_class(data.substr(10 + 64 * i, 64), 16);
  }
  static NodeReply word(const mpz_class& v) { return result(wordResult(toWord(v))); }

  NodeReply reply(const std::string& method, const nlohmann::json& params) {
    std::lock_guard lock(mu_);
    RewardChainState& s = state_;
    if (method == "eth_getBlockByNumber") {
      if (!s.blockError.empty()) return rpcError(-32000, s.blockError);
      return result({{"number", "0x10"}, {"timestamp", fmt::format("{:#x}", s.time)}});
    }
    if (method == "eth_gasPrice") return result("0x3b9aca00");
    if (method == "eth_getTransactionCount") return result("0x0");
    if (method == "eth_estimateGas") {
      if (s.estimates.empty()) return result("0x30d40");
      return s.estimates[std::min(estimateCalls_++, s.estimates.size() - 1)];
    }
    if (method == "eth_sendRawTransaction") {
      s.sent = true;
      // Plays a claim of every ready epoch: booked to the ledger, less nothing.
      for (const auto& [e, w] : s.work)
        if (claimableAt(e) <= s.time && !s.claimed.count(e)) {
          s.claimed.insert(e);
          s.credited += s.pendingEach;
        }
      return rawTaken(params);
    }
    if (method == "eth_getTransactionReceipt")
      return result({{"status", s.receiptStatus}, {"gasUsed", "0x1d4c0"}, {"blockNumber", "0x11"}});
    if (method != "eth_call") return rpcError(-32601, "no method " + method);

    std::string sig = callSig(params);
    auto is = [&](std::string_view signature) { return sig == toHex(selector(signature)); };
    if (is("started()")) return word(s.started ? 1 : 0);
    if (is("lastOpenedEpoch()")) return word(s.opened);
    bool balance = is("progress(address)") || is("balanceOf(address)") || is("credited(address)");
    if (balance && s.balancesFail) return rpcError(-32000, "upstream timeout");
    if (is("progress(address)")) return word(s.progress);
    if (is("balanceOf(address)")) return word(0);
    if (is("credited(address)")) {
      if (s.sent ? s.creditedFailsAfterSend : s.creditedFailsBeforeSend)
        return rpcError(-32000, "upstream timeout");
      return word(s.credited);
    }
    const std::uint64_t e = low64(argWord(params, 0));
    if (is("epochState(uint256)")) {
      auto it = s.totalWork.find(e);
      if (it == s.totalWork.end()) return rpcError(-32000, "upstream timeout");
      return result("0x" + std::string(128, '0') + toHex(toWord(it->second)) + std::string(128, '0'));
    }
    if (is("workOf(uint256,address)")) {
      if (s.failWorkAt == e) return rpcError(-32000, "upstream timeout");
      auto it = s.work.find(e);
      return word(it == s.work.end() ? mpz_class(0) : it->second);
    }
    if (is("claimed(uint256,address)")) {
      if (s.failClaimedRead.count(e)) return rpcError(-32000, "upstream timeout");
      return word(s.claimed.count(e) ? 1 : 0);
    }
    if (is("pendingReward(uint256,address)")) return word(s.claimed.count(e) ? mpz_class(0) : s.pendingEach);
    return rpcError(3, "execution reverted");
  }

  mutable std::mutex mu_;  // the node's threads answer while the test changes the state
  RewardChainState state_;
  std::size_t estimateCalls_ = 0;  // guarded by mu_
  ScriptedNode node_;              // last: it stops before the state goes away
};

}  // namespace cairn::testing
