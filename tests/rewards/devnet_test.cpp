// Claims and withdrawals against real local chains (devnet/up, chain 56, the contracts at the
// built-in addresses, a fee of 200 basis points on 100 CAIRN per epoch). Each test has its own
// chain on a port of 18780-18789; chain time moves with anvil's controls.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "app/constants.hpp"
#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "base/units.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/views.hpp"
#include "devnet_chain.hpp"
#include "environment.hpp"
#include "fault_proxy.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "reward_rig.hpp"
#include "test_data.hpp"
#include "woken.hpp"

using namespace cairn;
using namespace cairn::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Sole miner of an epoch: its reward less the 2% fee.
const mpz_class netPerEpoch("98000000000000000000");

// Each test calls start() first, which builds the chain and then a RewardRig on it. The rig's
// reward operations travel through its own client, and through a proxy if the test put one there,
// while chain_ and direct() reach the chain itself, so a test can set the scene and check the
// outcome unaffected by the faults it injects.
class OnDevnet : public ::testing::Test {
 protected:
  /// Starts the chain; the rig talks to it through `via` when given (a proxy in front of it).
  void start(int port, const std::function<std::string(const std::string&)>& via = {}) {
    // The fee has to agree with netPerEpoch: 200 basis points of 100 CAIRN are 2, which leaves a
    // sole miner 98.
    chain_ = std::make_unique<DevnetChain>(port, "--minDifficultyFloor 1 --targetSubmissions 0 --feeBps 200");
    ASSERT_TRUE(chain_->started()) << "devnet/up failed on port " << port;
    // The parameters are read straight from the chain, before `via` is called, so this probe
    // neither meets a proxy's faults nor shows up in its counts.
    RpcClient probe(endpointsConfig({chain_->url()}));
    auto params = loadChainInfo(probe);
    ASSERT_TRUE(params.has_value()) << params.error().text;
    std::string url = via ? via(chain_->url()) : chain_->url();
    rig_ = std::make_unique<RewardRig>("rewards-devnet", std::vector{url}, *params,
                                       devAccount().at("privateKey").get<std::string>());
  }

  RewardEnv& env() { return rig_->env; }
  const Address& wallet() { return rig_->wallet.address; }
  std::uint64_t epochLength() { return rig_->params.epochLength; }

  // A failed read gives -1, which no balance can be, so an exact comparison with an expected
  // amount fails instead of passing on a default zero.
  mpz_class credited() { return lotsCredited(*direct(), wallet()).value_or(mpz_class(-1)); }
  mpz_class tokens() { return cairnBalance(*direct(), wallet()).value_or(mpz_class(-1)); }
  // Counts mined transactions only ("latest"). The result is the JSON text of the answer, good for
  // comparing with another such text but not for arithmetic.
  std::string txCount() {
    return chain_->ask("eth_getTransactionCount", Json::array({wallet().text(), "latest"}))
        .value_or(Json())
        .dump();
  }
  /// The gas limit a mined transaction was sent with.
  std::uint64_t gasLimitOf(const std::string& hash) {
    // The node answers in hex with a 0x prefix, which stoull accepts in base 16. An unknown
    // transaction gives 0, a limit that no expectation here matches.
    auto tx = chain_->ask("eth_getTransactionByHash", Json::array({hash}));
    return tx && tx->is_object() ? std::stoull(tx->at("gas").get<std::string>(), nullptr, 16) : 0;
  }

  /// The fields of the newest record line: its kind, and "tx" and "gas" values.
  struct Record {
    std::string line, tx;
    std::uint64_t gas = 0;
  };
  Record lastRecord() {
    auto lines = rig_->records();
    if (lines.empty()) return {};
    Record r;
    r.line = lines.back();
    // Finds " key=" and takes the text up to the next space. In "withdraw amount=5 tx=0xab
    // status=1 gas=70" the value of tx begins key.size() + 2 = 4 characters after the match. For
    // gas, the last field, no space follows: find gives npos and substr stops at the end of the
    // line.
    auto field = [&](const std::string& key) {
      auto at = r.line.find(" " + key + "=");
      if (at == std::string::npos) return std::string();
      at += key.size() + 2;
      return r.line.substr(at, r.line.find(' ', at) - at);
    };
    r.tx = field("tx");
    std::string gas = field("gas");
    r.gas = gas.empty() ? 0 : std::stoull(gas);
    return r;
  }

  /// Moves chain time to one second into the next epoch and opens it; returns the epoch.
  std::uint64_t nextEpoch() {
    const auto& p = rig_->params;
    // Whole epochs since genesis, plus one: two and a half epoch lengths after genesis the
    // division gives 2, so epoch 3 is next. The extra second in mineAt puts the block inside the
    // epoch rather than on its boundary.
    std::uint64_t e = (chain_->now() - p.genesis) / p.epochLength + 1;
    chain_->mineAt(p.genesis + e * p.epochLength + 1);
    auto r = send(miningAddr, calldata("openEpoch()"), 300000);
    EXPECT_EQ(r.status, 1u);
    return e;
  }
  /// A real proof: at difficulty 1 every hit meets the target.
  void prove(std::uint64_t epoch, std::uint64_t nonce) {
    auto r = send(miningAddr, submitData(epoch, wallet(), nonce, mpz_class(1)), submitGasLimit);
    EXPECT_EQ(r.status, 1u) << "proof in epoch " << epoch;
  }
  Receipt send(const Address& to, const Bytes& data, std::uint64_t gas) {
    // The text after EXPECT_TRUE is evaluated only when the check fails, so error() is not touched
    // on a successful send. A failure is recorded and the test goes on with an empty receipt.
    auto r = rig_->sender.send(TxRequest{rig_->wallet, to, data, gas, TxDeadline::after(30s)});
    EXPECT_TRUE(r.has_value()) << r.error().text;
    return r.value_or(Receipt{});
  }
  /// Ready epochs after a fresh refresh.
  std::vector<std::uint64_t> ready() {
    // readyEpochs answers from what the tracker already holds, so without this refresh it would
    // miss epochs seeded or claimed since the last one.
    refreshRewards(env());
    return rig_->rewards.readyEpochs(rig_->wallet);
  }
  /// Seeds ready work in the epochs and lets the tracker find it as the console's refresh would.
  void seedReady(const std::string& epochs) {
    ASSERT_TRUE(chain_->seed(epochs, true)) << epochs;
    // Clearing the scan mark makes the next refresh scan the epochs again. With the mark in place
    // it would read the tracked epochs only and never come upon the seeded ones.
    rig_->rewards.setScannedWallet(std::nullopt);
  }

  // Made on first use, since the port is known only after start(). It returns the pointer, not the
  // client, hence the `*direct()` at the calls.
  std::unique_ptr<RpcClient>& direct() {
    if (!direct_) direct_ = std::make_unique<RpcClient>(endpointsConfig({chain_->url()}));
    return direct_;
  }

  // Members are destroyed in reverse order, so both clients are gone before the chain they talk to
  // is.
  std::unique_ptr<DevnetChain> chain_;
  std::unique_ptr<RewardRig> rig_;
  std::unique_ptr<RpcClient> direct_;
};

// Both ends are included: span(0, 0) is {0} and span(11, 110) has 100 entries.
std::vector<std::uint64_t> span(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t e = first; e <= last; ++e) out.push_back(e);
  return out;
}

// The gain has 18 decimals and is shown with 4, so 196000000000000000000 reads 196.0000.
std::string claimedMessage(std::size_t n, const mpz_class& gain, const std::string& tx) {
  return fmt::format(zh::claimDone, n, fmtUnits(gain, 18, 4), tx);
}

TEST_F(OnDevnet, TheWholeRoadFromTwoProofsToTheWallet) {
  ASSERT_NO_FATAL_FAILURE(start(18780));
  const std::uint64_t a = nextEpoch();
  prove(a, 1);
  const std::uint64_t b = nextEpoch();
  prove(b, 2);

  // Taken before the refresh, with no block mined in between, so the rows' countdowns below can be
  // compared to the exact second.
  const std::uint64_t t = chain_->now();
  // Throws away the lines logged so far; the next call then returns just what the refresh wrote.
  rig_->logs();
  refreshRewards(env());
  EXPECT_EQ(rig_->logs(), std::vector<std::string>{fmt::format(zh::unclaimedFound, 2)});
  auto rows = rig_->rewards.snapshot().rewards;
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].epoch, i == 0 ? a : b);
    EXPECT_EQ(rows[i].work, "1");
    EXPECT_EQ(rows[i].pending, "98.0000");
    EXPECT_FALSE(rows[i].ready);
    EXPECT_EQ(rows[i].readyIn, static_cast<std::int64_t>(claimTime(rig_->params, rows[i].epoch) - t));
  }

  // The block falls exactly on the claim time of the later epoch, the first second at which both
  // epochs can be claimed together.
  chain_->mineAt(claimTime(rig_->params, b));
  const mpz_class before = credited();
  auto claimed = doClaim(env());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
  const mpz_class gain = credited() - before;
  EXPECT_EQ(gain, mpz_class(2 * netPerEpoch));
  Record rec = lastRecord();
  // The hash and gas are taken from the line itself, so this checks its layout, the epochs and the
  // status. The claim's message below has to name the same hash.
  EXPECT_EQ(rec.line,
            fmt::format("claim epochs={} tx={} status=1 gas={}", std::vector{a, b}, rec.tx, rec.gas));
  EXPECT_EQ(*claimed, claimedMessage(2, gain, rec.tx));
  // The same message once more with the amount written out, 2 x 98 CAIRN, so that it does not rest
  // on the measured gain alone.
  EXPECT_EQ(*claimed, claimedMessage(2, mpz_class("196000000000000000000"), rec.tx));
  EXPECT_TRUE(woken(rig_->wake));
  refreshRewards(env());
  EXPECT_TRUE(rig_->rewards.snapshot().rewards.empty());
  std::printf("gas of a claim of 2 proven epochs: %llu\n", static_cast<unsigned long long>(rec.gas));

  const mpz_class held = tokens();
  auto withdrawn = doWithdraw(env());
  ASSERT_TRUE(withdrawn.has_value()) << withdrawn.error().text;
  // The whole credited amount has to arrive as tokens, and the ledger must have nothing left to
  // withdraw. That is also why the second withdrawal below is refused.
  EXPECT_EQ(mpz_class(tokens() - held), gain);
  EXPECT_EQ(lotsProgress(*direct(), wallet()).value_or(-1), 0);
  rec = lastRecord();
  EXPECT_EQ(rec.line, fmt::format("withdraw amount={} tx={} status=1 gas={}", gain, rec.tx, rec.gas));
  EXPECT_EQ(*withdrawn, fmt::format(zh::withdrawDone, "196.0000", wallet().checksummed(), rec.tx));
  EXPECT_EQ(wallet().checksummed(), devAccount().at("address").get<std::string>());
  std::printf("gas of a withdrawal: %llu\n", static_cast<unsigned long long>(rec.gas));

  auto nothing = doWithdraw(env());
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().text, zh::nothingToWithdraw);
  EXPECT_EQ(nothing.error().kind, RewardFailure::nothingToWithdraw);
}

TEST_F(OnDevnet, ClaimsTakeTheOldestHundredReadyEpochsAtATime) {
  ASSERT_NO_FATAL_FAILURE(start(18781));
  // Each step names the epochs to seed and those the claim should take. Seeding 11-140 makes 130
  // epochs ready; one claim takes the oldest 100, 11 to 110, and the step without a seed picks up
  // the remaining 30.
  struct {
    const char* seed;
    std::vector<std::uint64_t> claimed;
  } steps[] = {
      {"0", span(0, 0)},
      {"1-10", span(1, 10)},
      {"11-140", span(11, 110)},
      {nullptr, span(111, 140)},
  };
  for (const auto& step : steps) {
    if (step.seed) {
      seedReady(step.seed);
    } else {
      EXPECT_EQ(ready(), step.claimed);
    }
    // After a seeding step nothing has been refreshed yet, so doClaim has to discover the epochs
    // by itself.
    auto claimed = doClaim(env());
    ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
    Record rec = lastRecord();
    EXPECT_EQ(rec.line, fmt::format("claim epochs={} tx={} status=1 gas={}", step.claimed, rec.tx, rec.gas));
    EXPECT_EQ(*claimed,
              claimedMessage(step.claimed.size(), mpz_class(netPerEpoch * step.claimed.size()), rec.tx));
    std::printf("gas of a claim of %zu epochs: %llu (limit %llu)\n", step.claimed.size(),
                static_cast<unsigned long long>(rec.gas),
                static_cast<unsigned long long>(gasLimitOf(rec.tx)));
  }
  EXPECT_TRUE(ready().empty());
  auto none = doClaim(env());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, zh::nothingToClaim);
  EXPECT_EQ(none.error().kind, RewardFailure::nothingToClaim);
}

/// A node in front of the chain that runs the test's hook once, before it forwards the first
/// gas estimate of a claim, and notes every estimate it answered.
class MeddlingNode {
 public:
  explicit MeddlingNode(DevnetChain& chain)
      : chain_(chain), node_([this](const std::string& m, const Json& p) { return forward(m, p); }) {}
  // Arms the hook for one estimate and empties the notes, so estimates() covers only what follows.
  // Passing nullptr just starts a new count.
  void beforeEstimate(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
    estimates_.clear();
  }
  std::vector<std::string> estimates() {
    std::lock_guard lock(mu_);
    return estimates_;
  }
  std::string url() const { return node_.url(); }

 private:
  NodeReply forward(const std::string& method, const Json& params) {
    std::function<void()> hook;
    if (method == "eth_estimateGas") {
      std::lock_guard lock(mu_);
      // Exchanging the hook for nullptr under the lock makes it run once, however many estimates
      // follow. It is called after the lock is released, because it may wait seconds for a receipt
      // and the lock also guards estimates().
      hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
    auto answer = chain_.ask(method, params);
    if (method == "eth_estimateGas") {
      std::lock_guard lock(mu_);
      estimates_.push_back(answer ? answer->get<std::string>() : "revert");
    }
    if (answer) return result(*answer);
    // An error without an RPC part never came from the chain as an answer, so it gets a general
    // code. A real RPC error passes on with its data, from which the client can tell the
    // contract's error, such as AlreadyClaimed().
    if (!answer.error().rpc) return rpcError(-32000, answer.error().text);
    const RpcError& e = *answer.error().rpc;
    return rpcError(e.code, e.message, e.data);
  }

  DevnetChain& chain_;
  std::mutex mu_;
  std::function<void()> hook_;
  std::vector<std::string> estimates_;
  // Declared last: it starts once the mutex, hook and notes that its handler uses exist, and it is
  // destroyed before them.
  ScriptedNode node_;
};

TEST_F(OnDevnet, GasLimitsFollowTheEstimatesAndEpochsClaimedMeanwhileAreDropped) {
  std::unique_ptr<MeddlingNode> meddler;
  ASSERT_NO_FATAL_FAILURE(start(18782, [&](const std::string&) {
    meddler = std::make_unique<MeddlingNode>(*chain_);
    return meddler->url();
  }));
  // Anyone may claim for a beneficiary: another account of the chain does, between our
  // refresh and our estimate.
  const std::string other = chain_->ask("eth_accounts", Json::array()).value().at(1);
  // Builds a hook that holds its own copy of the epochs, since it runs later on the node's side.
  // The chain signs for the other account, so our wallet's transaction count stays as it was.
  // Waiting for the receipt ends after 200 polls of 50 ms, about 10 seconds.
  auto claimFromElsewhere = [&](const std::vector<std::uint64_t>& epochs) {
    return [this, other, epochs] {
      Json call = {{"from", other},
                   {"to", miningAddr.text()},
                   {"data", "0x" + toHex(claimManyData(epochs, wallet()))}};
      auto hash = chain_->ask("eth_sendTransaction", Json::array({call}));
      ASSERT_TRUE(hash.has_value());
      // Mined before our claim goes on, so the ledger's figure before it already holds this one.
      for (int i = 0;
           i < 200 &&
           chain_->ask("eth_getTransactionReceipt", Json::array({*hash})).value_or(Json()).is_null();
           ++i)
        std::this_thread::sleep_for(50ms);
    };
  };

  // Nobody meddles: a margin of 30% over the estimate.
  seedReady("0-1");
  meddler->beforeEstimate(nullptr);
  auto claimed = doClaim(env());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
  ASSERT_EQ(meddler->estimates().size(), 1u);
  // Multiplying before dividing keeps the margin exact up to the final rounding down: an estimate
  // of 100001 gives 130001.
  EXPECT_EQ(gasLimitOf(lastRecord().tx), std::stoull(meddler->estimates()[0], nullptr, 16) * 13 / 10);

  seedReady("2-6");
  meddler->beforeEstimate(claimFromElsewhere({4}));
  claimed = doClaim(env());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
  Record rec = lastRecord();
  EXPECT_EQ(rec.line, fmt::format("claim epochs={} tx={} status=1 gas={}",
                                  std::vector<std::uint64_t>{2, 3, 5, 6}, rec.tx, rec.gas));
  EXPECT_EQ(*claimed, claimedMessage(4, mpz_class(netPerEpoch * 4), rec.tx));
  // The batch, each epoch alone, then the kept four, whose estimate gets the same margin.
  auto estimates = meddler->estimates();
  // With epoch 4 taken, entry 0 is the batch 2-6, entries 1 to 5 are epochs 2, 3, 4, 5 and 6
  // alone, and entry 6 is the batch of those kept. So entry 3 is the revert of epoch 4.
  ASSERT_EQ(estimates.size(), 7u);
  EXPECT_EQ(estimates[0], "revert");
  EXPECT_EQ(estimates[3], "revert");
  EXPECT_EQ(gasLimitOf(rec.tx), std::stoull(estimates[6], nullptr, 16) * 13 / 10);

  seedReady("7-8");
  ASSERT_EQ(ready(), (std::vector<std::uint64_t>{7, 8}));
  meddler->beforeEstimate(claimFromElsewhere({7, 8}));
  const std::string count = txCount();
  auto refused = doClaim(env());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, fmt::format(zh::claimWouldFail, "AlreadyClaimed()"));
  // An unchanged count shows that no doomed transaction was sent. The three estimates are the
  // batch, 7 alone and 8 alone; with nothing kept, no fourth is made.
  EXPECT_EQ(txCount(), count);
  EXPECT_EQ(meddler->estimates().size(), 3u);

  meddler->beforeEstimate(nullptr);
  auto withdrawn = doWithdraw(env());
  ASSERT_TRUE(withdrawn.has_value()) << withdrawn.error().text;
  ASSERT_EQ(meddler->estimates().size(), 1u);
  EXPECT_EQ(gasLimitOf(lastRecord().tx), std::stoull(meddler->estimates()[0], nullptr, 16) * 13 / 10);
}

TEST_F(OnDevnet, WithoutAnEstimateTheFlatGasLimitsAreUsed) {
  std::unique_ptr<FaultProxy> proxy;
  ASSERT_NO_FATAL_FAILURE(start(18783, [&](const std::string& url) {
    proxy = std::make_unique<FaultProxy>(url);
    // Set before the rig is built, so not one of its estimates gets through.
    proxy->always("eth_estimateGas", dropConnection());
    return proxy->url();
  }));
  seedReady("0-4");
  auto claimed = doClaim(env());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
  EXPECT_EQ(gasLimitOf(lastRecord().tx), 900'000u);
  auto withdrawn = doWithdraw(env());
  ASSERT_TRUE(withdrawn.has_value()) << withdrawn.error().text;
  EXPECT_EQ(gasLimitOf(lastRecord().tx), 120'000u);
  // One for each operation at the least; repeated attempts after a dropped connection would count
  // too.
  EXPECT_GE(proxy->count("eth_estimateGas"), 2u);
}

TEST_F(OnDevnet, ASecondOperationWhileOneWaitsForItsReceiptFailsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(18784));
  seedReady("0-1");
  // This claim gives the withdrawal its 196 CAIRN. Epoch 2, seeded next, is left for the claim at
  // the end.
  ASSERT_TRUE(doClaim(env()).has_value());
  seedReady("2");

  // The withdrawal's transaction stays pending until the test mines a block.
  ASSERT_TRUE(chain_->ask("evm_setAutomine", Json::array({false})).has_value());
  const std::string count = txCount();
  Result<std::string> withdrawn;  // the withdrawal's answer, set by its thread
  std::thread waiting([&] { withdrawn = doWithdraw(env()); });
  for (int i = 0; i < 600; ++i) {
    auto pending = chain_->ask("eth_getTransactionCount", Json::array({wallet().text(), "pending"}));
    // With nothing pending both counts are equal, so a difference means the withdrawal has been
    // sent and now waits for its receipt. The loop gives up after 600 x 50 ms, 30 seconds.
    if (pending && pending->dump() != count) break;
    std::this_thread::sleep_for(50ms);
  }
  struct {
    std::function<Result<std::string>()> op;
    std::string_view refusal;
  } cases[] = {
      {[&] { return doClaim(env()); }, zh::claimBusy},
      {[&] { return doWithdraw(env()); }, zh::withdrawBusy},
  };
  for (const auto& c : cases) {
    auto r = c.op();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
    EXPECT_EQ(r.error().kind, RewardFailure::busy);
  }
  // Mines the waiting withdrawal. Automine has to be back on before the last claim, which would
  // otherwise wait for a block too.
  ASSERT_TRUE(chain_->ask("evm_mine", Json::array()).has_value());
  ASSERT_TRUE(chain_->ask("evm_setAutomine", Json::array({true})).has_value());
  // `withdrawn` is written by the thread, so it may be read only after the join.
  waiting.join();
  ASSERT_TRUE(withdrawn.has_value()) << withdrawn.error().text;
  EXPECT_EQ(*withdrawn, fmt::format(zh::withdrawDone, "196.0000", wallet().checksummed(), lastRecord().tx));
  // Released: epoch 2 is claimed now.
  auto claimed = doClaim(env());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
  EXPECT_EQ(*claimed, claimedMessage(1, netPerEpoch, lastRecord().tx));
}

}  // namespace

namespace {

TEST_F(OnDevnet, TheProgramFindsItsWalletsUnclaimedEpochsOnceConnected) {
  ASSERT_NO_FATAL_FAILURE(start(18785));
  // No reset of the rig's tracker is needed here: the program started below has its own and scans
  // from scratch.
  ASSERT_TRUE(chain_->seed("0-2", true));
  // keys.dat as an earlier import left it: the development key, sealed for this user.
  const std::string dir = freshDir("rewards-program"), configDir = freshDir("rewards-program-config");
  // Drops the leading 0x and leaves the bare hex digits.
  const std::string key = devAccount().at("privateKey").get<std::string>().substr(2);
  std::string savedConfig = platform::envVar("XDG_CONFIG_HOME").value_or("");
  // Sealing runs under the same XDG_CONFIG_HOME that the program is given below, so both work with
  // one configuration directory. The old value returns before the result is checked, so a failed
  // seal does not leave the variable changed for later tests.
  setEnv("XDG_CONFIG_HOME", configDir.c_str());
  auto sealed = platform::protect({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  setEnv("XDG_CONFIG_HOME", savedConfig.c_str());
  ASSERT_TRUE(sealed.has_value());
  ASSERT_TRUE(platform::writeFile(dir + "/keys.dat", *sealed, 0600));

  ProgramRun program(CAIRN_PROGRAM, {{"CAIRN_RPC", chain_->url()},
                                     {"CAIRN_BLOCK_TAG", "latest"},
                                     {"CAIRN_DIR", dir},
                                     {"XDG_CONFIG_HOME", configDir}});
  const std::string line = fmt::format(zh::unclaimedFound, 3);
  std::string text = program.readUntil(line, std::chrono::seconds(60));
  // The two leading spaces and the newline pin the whole printed line, not just the message
  // somewhere in the text.
  EXPECT_NE(text.find("  " + line + "\n"), std::string::npos) << text;
}

}  // namespace
