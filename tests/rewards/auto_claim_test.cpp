// Automatic claiming against a scripted node, with the chain's time and the local clock moved
// by hand: the age rule, the interval since the last attempt, the switch, the failure line.

#include <gtest/gtest.h>

#include "reward_node.hpp"
#include "reward_rig.hpp"
#include "test_data.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

struct AutoClaim : ::testing::Test {
  RewardNode chain;
  RewardRig rig{"rewards-auto",
                {chain.url()},
                rewardChain(),
                testData("ethereum-vectors.json").at("eip155").at("privateKey")};

  /// Moves the chain and the local clock on together, then runs one pass of the tracker.
  std::vector<std::string> pass(std::chrono::seconds later) {
    chain.change([&](RewardChainState& s) { s.time += static_cast<std::uint64_t>(later.count()); });
    rig.clock += later;
    refreshRewards(rig.env);
    rig.logs();
    maybeAutoClaim(rig.env);
    return rig.logs();
  }
  std::size_t sent() const { return chain.node().count("eth_sendRawTransaction"); }
};

TEST_F(AutoClaim, ClaimsOnceTheOldestReadyEpochWaitedAWholeIntervalThenWaitsAnother) {
  rig.settings.applySettings(2, 100, true, 6);
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}, {11, 1}};
    s.time = claimableAt(10, 5 * 3600);
  });
  EXPECT_TRUE(pass(0s).empty());
  EXPECT_EQ(sent(), 0u);

  auto lines = pass(1h);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "自动领取：2 个已结束的轮次");
  const auto records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  const std::string tx = records[0].substr(records[0].find("tx=") + 3, 66);
  EXPECT_EQ(records[0], "claim epochs=[10 11] tx=" + tx + " status=1 gas=120000");
  EXPECT_EQ(lines[1],
            "✅ 已领取 2 个轮次，+3.0000 CAIRN 记入你的 TicketVault 账户（可点“提币到钱包”），交易 " + tx);
  EXPECT_EQ(sent(), 1u);

  // A proof lands in a new epoch, which has long been ready, but the last attempt is not a
  // whole interval ago.
  chain.change([](RewardChainState& s) { s.work[12] = 1; });
  rig.rewards.addMined(12, rig.wallet);
  EXPECT_TRUE(pass(6h - 1s).empty());
  EXPECT_EQ(sent(), 1u);
  lines = pass(1s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "自动领取：1 个已结束的轮次");
  EXPECT_EQ(sent(), 2u);
}

TEST_F(AutoClaim, NothingWhenSwitchedOffOrWithoutWallet) {
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}};
    s.time = claimableAt(10, 100 * 3600);
  });
  rig.settings.applySettings(2, 100, false, 1);
  EXPECT_TRUE(pass(0s).empty());
  rig.settings.applySettings(2, 100, true, 1);
  rig.session.switchWallet(std::nullopt);
  EXPECT_TRUE(pass(0s).empty());
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(chain.node().count("eth_estimateGas"), 0u);
}

TEST_F(AutoClaim, AFailedAttemptIsLoggedAndAlsoWaitsAWholeInterval) {
  rig.settings.applySettings(2, 100, true, 1.5);
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}};
    s.time = claimableAt(10, 90 * 60);
  });
  // Without a key the sender refuses every transaction.
  rig.sender.setSenderKey(std::nullopt);
  auto lines = pass(0s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "自动领取：1 个已结束的轮次");
  EXPECT_EQ(lines[1], "自动领取失败：还没有导入私钥（稍后重试）");
  EXPECT_TRUE(pass(90min - 1s).empty());
  EXPECT_EQ(pass(1s).size(), 2u);
}

}  // namespace

namespace {

TEST_F(AutoClaim, ClaimAndWithdrawRefuseWithoutAWalletAndSendNothing) {
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}};
    s.time = claimableAt(10, 3600);
  });
  rig.session.switchWallet(std::nullopt);
  for (auto op : {doClaim, doWithdraw}) {
    auto r = op(rig.env);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "还没有导入私钥");
  }
  EXPECT_EQ(chain.node().count(), 0u);
  EXPECT_FALSE(rig.rewards.rewardTxBusy.load());
}

}  // namespace
