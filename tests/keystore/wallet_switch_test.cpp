// A key import while a proof, a claim or a withdrawal is on its way, against the real key store,
// sender and session on a scripted node: nothing is signed for the wallet switched away, a proof
// that waited for the lane past its window is not broadcast, and an import never waits for a
// transaction in flight.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "cairnrig/program.hpp"
#include "chain/abi.hpp"
#include "environment.hpp"
#include "fake_chain.hpp"
#include "scripted_node.hpp"
#include "test_data.hpp"
#include "test_room.hpp"

namespace cairn {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::NodeReply;
using testing::rawTaken;
using testing::result;

constexpr std::uint64_t genesis = 1700000000;
constexpr std::uint64_t epochLength = 3600;
constexpr std::uint64_t grace = 600;
constexpr std::uint64_t readyEpoch = 3;
// The latest block: epoch 3 has been claimable for ten seconds.
constexpr std::uint64_t chainNow = genesis + (readyEpoch + 1) * epochLength + grace + 10;

std::string keyDigits(const Json& account) {
  return account.at("privateKey").get<std::string>().substr(2);
}

/// A chain with one ready epoch of work and a ledger balance for whoever asks, that takes every
/// raw transaction. A hook runs once, in the node's thread, when the named request arrives; the
/// receipt is held back while `receiptHeld` is set.
class LaneNode {
 public:
  LaneNode() : node_([this](const std::string& m, const Json& p) { return reply(m, p); }) {}

  void onFirst(std::string what, std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hookAt_ = std::move(what);
    hook_ = std::move(hook);
  }
  [[nodiscard]] std::string url() const { return node_.url(); }
  /// The raw transactions broadcast so far.
  [[nodiscard]] std::size_t broadcasts() { return seen("eth_sendRawTransaction"); }
  /// How many requests of a method, or eth_calls of a function signature, arrived.
  [[nodiscard]] std::size_t seen(const std::string& what) {
    std::lock_guard lock(mu_);
    return seen_[what];
  }

  std::atomic<bool> receiptHeld{false};

 private:
  static std::string what(const std::string& method, const Json& params) {
    if (method != "eth_call") return method;
    std::string sel = params[0]["data"].get<std::string>().substr(2, 8);
    for (const char* sig : {"submit(uint256,address,uint16,uint64,uint256)", "workOf(uint256,address)",
                            "claimed(uint256,address)", "pendingReward(uint256,address)", "progress(address)",
                            "credited(address)", "balanceOf(address)", "started()"})
      if (sel == toHex(selector(sig))) return sig;
    return sel;
  }
  static NodeReply word(std::uint64_t v) { return result(testing::wordResult(u64(v))); }

  NodeReply reply(const std::string& method, const Json& params) {
    const std::string call = what(method, params);
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      ++seen_[call];
      if (call == hookAt_) {
        std::swap(hook, hook_);
        hookAt_.clear();
      }
    }
    if (hook) hook();
    if (call == "eth_getBlockByNumber")
      return result({{"number", "0x10"}, {"timestamp", fmt::format("{:#x}", chainNow)}});
    if (call == "eth_gasPrice") return result("0x3b9aca00");
    if (call == "eth_getTransactionCount") return result("0x0");
    if (call == "eth_estimateGas") return result("0x30d40");
    if (call == "eth_sendRawTransaction") return rawTaken(params);
    if (call == "eth_getTransactionReceipt") {
      if (receiptHeld) return result(nullptr);
      return result({{"status", "0x1"}, {"gasUsed", "0x1d4c0"}, {"blockNumber", "0x11"}});
    }
    if (call == "submit(uint256,address,uint16,uint64,uint256)") return result("0x");
    if (call == "workOf(uint256,address)") {
      const std::uint64_t epoch = low64(mpz_class(params[0]["data"].get<std::string>().substr(10, 64), 16));
      return word(epoch == readyEpoch ? 1 : 0);
    }
    if (call == "claimed(uint256,address)" || call == "credited(address)" || call == "balanceOf(address)" ||
        call == "started()")
      return word(0);
    if (call == "pendingReward(uint256,address)" || call == "progress(address)")
      return word(1'000'000'000'000'000'000ull);
    return testing::rpcError(3, "execution reverted");
  }

  std::mutex mu_;  // guards the hook and the counts
  std::string hookAt_;
  std::function<void()> hook_;
  std::map<std::string, std::size_t> seen_;
  testing::ScriptedNode node_;  // last: it stops before the rest goes away
};

/// The program around one node, as makeProgram assembles it, with the development key loaded
/// from keys.dat.
struct LaneRig {
  LaneRig() {
    testing::setEnv("XDG_CONFIG_HOME", config.c_str());
    ChainParams params;
    params.chainId = 56;
    params.genesis = genesis;
    params.epochLength = epochLength;
    params.submissionGrace = grace;
    program->bindChain(params);
    if (!keys.importKey(keyDigits(testing::devAccount()))) ADD_FAILURE() << "the first import failed";
    first = *session.wallet();
  }
  ~LaneRig() {
    std::filesystem::remove_all(room.files.baseDir);
    std::filesystem::remove_all(config);
  }

  /// Imports the second key, as the console's key route does.
  void importSecond() {
    auto v = testing::testData("ethereum-vectors.json");
    if (!keys.importKey(keyDigits(v.at("eip155")))) ADD_FAILURE() << "the second import failed";
  }

  /// A proof of the wallet loaded first, for a job whose window closes `closesIn` seconds after
  /// chain time.
  void prove(std::int64_t closesIn) {
    const std::uint64_t end = chainNow - grace + 6 + static_cast<std::uint64_t>(closesIn);
    handleSolution(submit, std::make_shared<const Job>(Job{readyEpoch + 1, {}, end, first}), 77, 1234, 0);
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(testing::withoutTime(l));
    return out;
  }

  std::string config = testing::freshDir("lane-seal");
  LaneNode node;
  testing::TestRoom room{"lane"};
  std::unique_ptr<Program> program =
      makeProgram({.files = room.files, .log = room.log, .rpc = testing::endpointsConfig({node.url()})});
  Session& session = program->session;
  SettingsStore& settings = program->settings;
  MiningState& mining = program->mining;
  RewardState& rewards = program->rewards;
  Sender& sender = program->sender;
  KeyStore& keys = program->keys;
  RewardEnv& rewardEnv = program->rewardEnv;
  SubmitEnv& submit = program->submitEnv;
  WalletId first;
};

TEST(WalletSwitch, AnImportBetweenTheCheckAndTheSigningSignsNothingForTheOldWallet) {
  const std::string refused(zh::walletSwitchedUnsent);
  struct Case {
    const char* name;
    const char* importAt;  ///< the request between the operation's wallet check and its signing
    std::function<std::optional<std::string>(LaneRig&)> operation;  ///< its error text; none: no error
  } cases[] = {
      {"proof", "submit(uint256,address,uint16,uint64,uint256)",
       [](LaneRig& rig) -> std::optional<std::string> {
         rig.prove(1000);
         return std::nullopt;
       }},
      {"claim", "eth_estimateGas",
       [](LaneRig& rig) -> std::optional<std::string> {
         auto r = doClaim(rig.rewardEnv);
         return r ? std::nullopt : std::optional(r.error().text);
       }},
      {"withdrawal", "eth_estimateGas",
       [](LaneRig& rig) -> std::optional<std::string> {
         auto r = doWithdraw(rig.rewardEnv);
         return r ? std::nullopt : std::optional(r.error().text);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaneRig rig;
    rig.node.onFirst(c.importAt, [&rig] { rig.importSecond(); });
    auto error = c.operation(rig);
    EXPECT_NE(rig.session.wallet(), rig.first) << "the import did not happen midway";
    EXPECT_EQ(rig.node.broadcasts(), 0u);
    // A proof is dropped without a word, as one of a wallet switched away always was.
    EXPECT_EQ(error, std::string(c.name) == "proof" ? std::nullopt : std::optional(refused));
    auto counts = rig.mining.counts();
    EXPECT_EQ(counts.accepted + counts.rejected + counts.stale, 0);
  }
}

TEST(WalletSwitch, AProofThatWaitedPastItsWindowBehindAClaimIsNotBroadcast) {
  LaneRig rig;
  rig.node.receiptHeld = true;
  auto claim = std::async(std::launch::async, [&] { return doClaim(rig.rewardEnv); });
  while (rig.node.seen("eth_getTransactionReceipt") == 0) std::this_thread::sleep_for(10ms);

  // The proof's window closes 2 s after chain time; it waits for the lane while the claim waits
  // for its receipt, and is let in only after the window has closed.
  auto proof = std::async(std::launch::async, [&] { rig.prove(2); });
  while (rig.node.seen("submit(uint256,address,uint16,uint64,uint256)") == 0)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(proof.wait_for(2500ms), std::future_status::timeout) << "the proof did not wait for the lane";
  rig.node.receiptHeld = false;
  proof.get();
  auto claimed = claim.get();
  ASSERT_TRUE(claimed) << claimed.error().text;

  EXPECT_EQ(rig.node.broadcasts(), 1u) << "only the claim";
  EXPECT_EQ(rig.mining.counts().stale, 1);
  auto logs = rig.logs();
  EXPECT_NE(std::ranges::find(logs, fmt::format(zh::windowClosedWhileQueued, 4)), logs.end());
}

TEST(WalletSwitch, AnImportDuringAStalledReceiptWaitAnswersAtOnce) {
  LaneRig rig;
  rig.node.receiptHeld = true;
  auto withdrawal = std::async(std::launch::async, [&] { return doWithdraw(rig.rewardEnv); });
  while (rig.node.seen("eth_getTransactionReceipt") == 0) std::this_thread::sleep_for(10ms);

  const auto started = std::chrono::steady_clock::now();
  rig.importSecond();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(withdrawal.wait_for(0s), std::future_status::timeout);

  // The transaction in flight finishes for the wallet it was made for.
  rig.node.receiptHeld = false;
  auto done = withdrawal.get();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_NE(done->find(rig.first.address.checksummed()), std::string::npos) << *done;
  EXPECT_EQ(rig.node.broadcasts(), 1u);
}

}  // namespace
}  // namespace cairn
