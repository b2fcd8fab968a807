// The gas monitor against a scripted node: the pause threshold, its two log lines, the waits,
// and readings that fail or have no wallet to read.

#include "mining/gas_monitor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/messages_zh.hpp"
#include "held_clock.hpp"
#include "scripted_node.hpp"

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

TEST(GasPass, PausesStrictlyBelowTheGasOfOneProofAndResumes) {
  const std::string warning = fmt::format(zh::gasPaused, "0.001400", "0.001400", checksummed);
  struct Step {
    const char* name;
    NodeReply balance, price;
    bool paused;
    std::chrono::seconds wait;
    std::vector<std::string> log;
  };
  const Step steps[] = {
      {"exactly one proof", hex(need), hex(gwei), false, 60s, {}},
      {"one wei short", hex(need - 1), hex(gwei), true, 15s, {warning}},
      {"still short", hex(need - 1), hex(gwei), true, 15s, {}},
      {"balance unreadable", rpcError(-32000, "busy"), hex(gwei * 1000), true, 60s, {}},
      {"price unreadable", hex(need * 10), rpcError(-32000, "busy"), true, 60s, {}},
      {"topped up", hex(need), hex(gwei), false, 60s, {fmt::format(zh::gasResumed, "0.001400")}},
  };
  GasRig rig;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    rig.answer(s.balance, s.price);
    EXPECT_EQ(gasPass(rig.env), s.wait);
    EXPECT_EQ(rig.gas.paused(), s.paused);
    EXPECT_EQ(rig.logs(), s.log);
  }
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
