// The gas monitor against a scripted node: the pause threshold, the gas price ceiling, their log
// lines, the waits, and readings that fail or have no wallet to read.

#include "mining/gas_monitor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <span>
#include <thread>

#include "app/messages_zh.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "held_clock.hpp"
#include "mining/send.hpp"
#include "scripted_node.hpp"
#include "test_data.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

const std::string checksummed = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
constexpr Address wallet = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"_address;

struct GasRig {
  std::mutex mu;
  NodeReply balance, price;
  ScriptedNode node{[this](const std::string& method, const nlohmann::json&) {
    std::lock_guard lock(mu);
    return method == "eth_getBalance" ? balance : price;
  }};
  TestRoom room{"gas"};
  RpcClient rpc{endpointsConfig({node.url()})};
  Session session;
  GasState gas;
  WakeSignal wake;
  GasEnv env{rpc, session, room.log, gas, wake};

  GasRig() { session.switchWallet(WalletId{wallet, 1}); }
  void answer(NodeReply b, NodeReply p) {
    std::lock_guard lock(mu);
    balance = std::move(b);
    price = std::move(p);
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
};

NodeReply hex(const mpz_class& v) {
  return result("0x" + v.get_str(16));
}

// 1 gwei: one proof needs 1,400,000 gwei = 0.0014 BNB.
const mpz_class gwei = 1'000'000'000;
const mpz_class need = gwei * 1'400'000;

/// One pass against the node's answers: the pauses it leaves, its wait and its log lines.
struct PassStep {
  const char* name;
  NodeReply balance, price;
  GasPauses pauses;
  std::chrono::seconds wait;
  std::vector<std::string> log;
};

void runPasses(GasRig& rig, GasEnv& env, std::span<const PassStep> steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    rig.answer(s.balance, s.price);
    EXPECT_EQ(gasPass(env), s.wait);
    const GasView v = rig.gas.view();
    EXPECT_EQ(std::pair(v.paused, v.priceHigh), std::pair(s.pauses.balance, s.pauses.price));
    EXPECT_EQ(rig.gas.paused(), s.pauses.balance || s.pauses.price);
    EXPECT_EQ(rig.gas.priceHigh(), s.pauses.price);
    EXPECT_EQ(rig.logs(), s.log);
  }
}

TEST(GasPass, PausesStrictlyBelowTheGasOfOneProofAndResumes) {
  const std::string warning = fmt::format(zh::gasPaused, "0.001400", "0.001400", checksummed);
  const PassStep steps[] = {
      {"exactly one proof", hex(need), hex(gwei), {}, 60s, {}},
      {"one wei short", hex(need - 1), hex(gwei), {true}, 15s, {warning}},
      {"still short", hex(need - 1), hex(gwei), {true}, 15s, {}},
      {"balance unreadable", rpcError(-32000, "busy"), hex(gwei * 1000), {true}, 60s, {}},
      {"price unreadable", hex(need * 10), rpcError(-32000, "busy"), {true}, 60s, {}},
      {"topped up", hex(need), hex(gwei), {}, 60s, {fmt::format(zh::gasResumed, "0.001400")}},
  };
  GasRig rig;
  runPasses(rig, rig.env, steps);
  // Failed readings kept the last good ones.
  auto v = rig.gas.view();
  EXPECT_EQ(v.bnbBalance, need);
  EXPECT_EQ(v.gasPrice, gwei);
  // Both readings are asked for even when the first fails.
  EXPECT_EQ(rig.node.count("eth_getBalance"), std::size(steps));
  EXPECT_EQ(rig.node.count("eth_gasPrice"), std::size(steps));
  // The node is asked about the wallet in lower case.
  EXPECT_EQ(rig.node.calls().front().params,
            nlohmann::json::array({"0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266", "latest"}));
}

// A balance of null, "" or "0x" is no reading, never 0: the monitor goes on without it and
// pauses nothing; the next good reading counts.
TEST(GasPass, ABalanceWithoutDigitsIsNoReading) {
  for (const nlohmann::json& said : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("0x")}) {
    SCOPED_TRACE(said.dump());
    GasRig rig;
    rig.answer(result(said), hex(gwei));
    (void)gasPass(rig.env);
    EXPECT_FALSE(rig.gas.view().bnbBalance);
    EXPECT_FALSE(rig.gas.paused());
    rig.answer(hex(need), hex(gwei));
    (void)gasPass(rig.env);
    EXPECT_EQ(rig.gas.view().bnbBalance, need);
  }
}

// A quote above the ceiling pauses mining with its own line, once; the balance is not judged at
// that price (7 BNB a proof at 5000 gwei), so the user is not asked to pay in for it. A quote back
// at or under the ceiling resumes; a balance pause that lasted through is told again, since
// mining stays paused for it.
TEST(GasPass, AQuoteAboveTheCeilingPausesUntilThePriceIsBackUnderIt) {
  const mpz_class ceiling = gwei * 10;
  // Pays a proof at any price up to the ceiling (0.014 BNB), not at 5000 gwei (7 BNB).
  const NodeReply bnb = hex(mpz_class("1000000000000000000"));
  const NodeReply normal = hex(gwei), spike = hex(gwei * 5000), lacking = hex(need - 1);
  const std::string high = fmt::format(zh::gasPriceHighPaused, "5000.00", "10.00");
  const std::string back = fmt::format(zh::gasPriceResumed, "1.00", "10.00");
  const std::string shortOfOne = fmt::format(zh::gasPaused, "0.001400", "0.001400", checksummed);
  const PassStep steps[] = {
      {"the chain's normal price", bnb, normal, {}, 60s, {}},
      {"5000 gwei", bnb, spike, {false, true}, 15s, {high}},
      {"still 5000 gwei", bnb, spike, {false, true}, 15s, {}},
      {"back at the ceiling",
       bnb,
       hex(ceiling),
       {},
       60s,
       {fmt::format(zh::gasPriceResumed, "10.00", "10.00")}},
      {"one wei above it",
       bnb,
       hex(ceiling + 1),
       {false, true},
       15s,
       {fmt::format(zh::gasPriceHighPaused, "10.00", "10.00")}},
      {"back under it", bnb, normal, {}, 60s, {back}},
      {"short of one proof", lacking, normal, {true}, 15s, {shortOfOne}},
      {"5000 gwei while short", lacking, spike, {true, true}, 15s, {high}},
      {"back under it, still short", lacking, normal, {true}, 15s, {shortOfOne}},
      {"5000 gwei again", lacking, spike, {true, true}, 15s, {high}},
      {"topped up meanwhile", bnb, normal, {}, 60s, {fmt::format(zh::gasResumed, "1.000000"), back}},
  };
  GasRig rig;
  GasEnv env{rig.rpc, rig.session, rig.room.log, rig.gas, rig.wake, systemClock(), [&] { return ceiling; }};
  runPasses(rig, env, steps);
}

// The ceiling is asked at every pass: a user who raises it ends the pause at the next one.
TEST(GasPass, ARaisedCeilingEndsThePause) {
  GasRig rig;
  mpz_class ceiling = gwei / 2;
  GasEnv env{rig.rpc, rig.session, rig.room.log, rig.gas, rig.wake, systemClock(), [&] { return ceiling; }};
  rig.answer(hex(need), hex(gwei));
  (void)gasPass(env);
  EXPECT_TRUE(rig.gas.priceHigh());
  EXPECT_EQ(rig.logs(), std::vector<std::string>{fmt::format(zh::gasPriceHighPaused, "1.00", "0.50")});
  EXPECT_EQ(rig.gas.view().gasPrice, gwei) << "the quote that paused, for the console";
  ceiling = gwei * 2;
  EXPECT_EQ(gasPass(env), 60s);
  EXPECT_FALSE(rig.gas.paused());
  EXPECT_EQ(rig.logs(), std::vector<std::string>{fmt::format(zh::gasPriceResumed, "1.00", "2.00")});
}

// A proof or an opening that the lane refuses for the price wakes the monitor, which then pauses
// mining at once; any other refusal leaves it to its pass.
TEST(SendThrough, ARefusalForThePriceWakesTheGasMonitor) {
  struct Case {
    const char* name;
    bool keyLoaded;
    std::error_code kind;
    bool wakes;
  };
  const Case cases[] = {
      {"quote above the ceiling", true, LaneRefusal::gasPriceHigh, true},
      {"no key", false, LaneRefusal::noKey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GasRig rig;
    rig.answer(hex(need), hex(gwei * 5000));
    Sender sender(rig.rpc, rig.room.log);
    std::optional<PrivKey> key;
    if (c.keyLoaded) key = *parsePrivKey(devAccount()["privateKey"].get<std::string>());
    const auto loaded = sender.setSenderKey(key);
    auto sent =
        sendThrough(sender, rig.wake)(TxRequest{loaded.value_or(WalletId{wallet, 1}), miningAddr,
                                                calldata("openEpoch()"), 200000, TxDeadline::after(60s)});
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind, c.kind);
    EXPECT_EQ(!rig.wake.signal(), c.wakes) << "a pending wake-up refuses another";
    EXPECT_EQ(rig.node.count("eth_sendRawTransaction"), 0u);
  }
}

TEST(GasPass, WithoutAWalletAsksNothingAndKeepsThePause) {
  GasRig rig;
  rig.answer(hex(0), hex(gwei));
  (void)gasPass(rig.env);
  ASSERT_TRUE(rig.gas.paused());
  rig.session.switchWallet(std::nullopt);
  EXPECT_EQ(gasPass(rig.env), 60s);
  EXPECT_TRUE(rig.gas.paused());
  EXPECT_EQ(rig.node.count(), 2u);
}

}  // namespace

namespace {

// The task itself on a clock of the test's: a minute between passes, 15 s while paused, and a
// wake-up that cuts a wait short; no real second goes by.
TEST(GasLoop, WaitsThroughTheClockAndAWakeUpCutsAWaitShort) {
  GasRig rig;
  HeldClock clock;
  GasEnv env{rig.rpc, rig.session, rig.room.log, rig.gas, rig.wake, clock};
  rig.answer(hex(need), hex(gwei));
  const auto start = clock.now();
  std::jthread task([&env](const std::stop_token& stop) { gasLoop(env, stop); });

  using Waits = std::vector<std::chrono::nanoseconds>;
  EXPECT_EQ(clock.waitForSleeps(1), Waits{60s});
  EXPECT_EQ(rig.node.count("eth_getBalance"), 1u);
  clock.advance(60s);
  EXPECT_EQ(clock.waitForSleeps(2), (Waits{60s, 60s}));
  EXPECT_EQ(rig.node.count("eth_getBalance"), 2u);

  // The balance falls below one proof's gas; a wake-up reads it at once, then every 15 s.
  rig.answer(hex(need - 1), hex(gwei));
  EXPECT_TRUE(rig.wake.signal());
  EXPECT_EQ(clock.waitForSleeps(3), (Waits{60s, 60s, 15s}));
  EXPECT_TRUE(rig.gas.paused());
  EXPECT_EQ(clock.now() - start, 60s) << "the wake-up cut the wait short";
  clock.advance(15s);
  EXPECT_EQ(clock.waitForSleeps(4), (Waits{60s, 60s, 15s, 15s}));
  EXPECT_EQ(rig.node.count("eth_getBalance"), 4u);

  task.request_stop();
  task.join();
  EXPECT_EQ(rig.node.count("eth_getBalance"), 4u);
}

}  // namespace
