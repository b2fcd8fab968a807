// The reward tracker against a scripted node: the scan window, a scan cut short by a failed
// read, the rows' readiness, pruning, the wallet switch, and a refresh whose block read fails.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "app/messages_zh.hpp"
#include "held_clock.hpp"
#include "reward_node.hpp"
#include "reward_rig.hpp"
#include "test_data.hpp"
#include "woken.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// Which key it is does not matter to these tests: the scripted node looks at the epoch in a read
// and ignores the address.
std::string vectorKey() {
  return testData("ethereum-vectors.json").at("eip155").at("privateKey");
}

// The node comes before the rig because the rig needs its URL, and so it also outlives the rig. A
// test sets the node's fields with change(), runs a refresh or scan, then compares the tracked
// epochs, the snapshot and the calls the node saw.
struct Tracker : ::testing::Test {
  RewardNode chain;
  RewardRig rig{"rewards-tracking", {chain.url()}, rewardChain(), vectorKey()};

  /// Chain time inside epoch `cur`.
  void at(std::uint64_t cur, std::uint64_t into = 5) {
    // at(9) is 1700000000 + 9 x 3600 + 5 = 1700032405. `into` has to stay below 3600 to remain in
    // the epoch.
    chain.change([&](RewardChainState& s) { s.time = rwGenesis + cur * rwEpochLength + into; });
  }
  // Epochs that have a row in the snapshot. The tracked set can hold more: a claimed epoch loses
  // its row before it is pruned.
  std::vector<std::uint64_t> rowEpochs() {
    std::vector<std::uint64_t> out;
    for (const auto& r : rig.rewards.snapshot().rewards) out.push_back(r.epoch);
    return out;
  }
};

// Both ends are included, and `first` must not exceed `last`, or the unsigned size would wrap.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out(last - first + 1);
  std::iota(out.begin(), out.end(), first);
  return out;
}

TEST_F(Tracker, ScanCoversAtMostOneWeekOfEpochsAndTracksUnclaimedWork) {
  // A week is 168 epochs of one hour, so the scan starts at cur - 168 but not below 0: 1000 gives
  // 832, 169 gives 1 and 168 gives 0. With the current epoch that makes 169 reads at most.
  struct {
    std::uint64_t cur, first;
  } cases[] = {{100, 0}, {1000, 832}, {168, 0}, {169, 1}, {0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.cur);
    // A node and rig for each case, so no scan mark or tracked epoch carries over from the one
    // before.
    RewardNode node;
    RewardRig r{"rewards-scan", {node.url()}, rewardChain(), vectorKey()};
    node.change([&](RewardChainState& s) {
      s.time = rwGenesis + c.cur * rwEpochLength + 7;
      // Work at both ends of the window has to be found; the epoch after the current one also has
      // work but must not be read. For cur = 0 the first two entries share a key and the map keeps
      // the first, so one epoch is expected.
      s.work = {{c.first, 5}, {c.cur, 3}, {c.first + 1, 9}, {c.cur + 1, 4}};
      if (c.first + 1 < c.cur) s.claimed = {c.first + 1};
    });
    r.logs();
    initialScan(r.env, r.wallet);
    EXPECT_EQ(node.workReads(), range(c.first, c.cur));
    std::vector<std::uint64_t> want = c.first == c.cur ? std::vector{c.cur} : std::vector{c.first, c.cur};
    EXPECT_EQ(r.rewards.minedEpochs(), want);
    EXPECT_EQ(r.rewards.scannedWallet(), r.wallet);
    EXPECT_EQ(r.logs(), std::vector<std::string>{fmt::format(zh::unclaimedFound, want.size())});
  }
}

TEST_F(Tracker, AFailedClaimedReadSkipsTheEpochAndAScanWithoutFindsIsSilent) {
  at(50);
  chain.change([](RewardChainState& s) {
    s.work = {{40, 1}, {41, 1}};
    s.failClaimedRead = {40};
    s.claimed = {41};
  });
  rig.logs();
  initialScan(rig.env, rig.wallet);
  // Epoch 40 is skipped as its claimed read fails, and 41 because it is claimed. Unlike a failed
  // work read, this does not keep the scan from counting as done.
  EXPECT_TRUE(rig.rewards.minedEpochs().empty());
  EXPECT_EQ(rig.rewards.scannedWallet(), rig.wallet);
  EXPECT_TRUE(rig.logs().empty());
}

TEST_F(Tracker, AFailedWorkReadEndsTheScanWhichTheNextRefreshRetries) {
  at(30);
  chain.change([](RewardChainState& s) {
    s.work = {{10, 2}, {20, 2}};
    s.failWorkAt = 15;
  });
  rig.logs();
  refreshRewards(rig.env);
  // The scan reads 0 to 15 and stops at the failure. The last 10 is the refresh itself reading the
  // one epoch tracked so far, which is kept although the scan was cut short.
  EXPECT_EQ(chain.workReads(),
            (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10}));
  EXPECT_EQ(rig.rewards.scannedWallet(), std::nullopt);
  EXPECT_EQ(rig.rewards.minedEpochs(), std::vector<std::uint64_t>{10});
  EXPECT_EQ(rowEpochs(), std::vector<std::uint64_t>{10});
  EXPECT_TRUE(rig.logs().empty());

  chain.change([](RewardChainState& s) { s.failWorkAt.reset(); });
  refreshRewards(rig.env);
  EXPECT_EQ(rig.rewards.scannedWallet(), rig.wallet);
  EXPECT_EQ(rowEpochs(), (std::vector<std::uint64_t>{10, 20}));
  // The repeated scan counts everything it finds, so epoch 10 is included although it was tracked
  // already.
  EXPECT_EQ(rig.logs(), std::vector<std::string>{fmt::format(zh::unclaimedFound, 2)});

  // Done: later refreshes read the tracked epochs only.
  std::size_t before = chain.workReads().size();
  refreshRewards(rig.env);
  // One work read each for epochs 10 and 20; another scan would have added 31, for epochs 0 to 30.
  EXPECT_EQ(chain.workReads().size(), before + 2);
}

TEST_F(Tracker, RowsBecomeReadyAtTheClaimTime) {
  chain.change([](RewardChainState& s) {
    s.work = {{7, mpz_class("123456789012345678901234567890")}};
    // Epoch 7 ends at genesis + 8 x 3600, and the grace of 600 s makes it claimable at 1700029400.
    // This is 30 seconds earlier.
    s.time = claimableAt(7, -30);
  });
  refreshRewards(rig.env);
  auto rows = rig.rewards.snapshot().rewards;
  ASSERT_EQ(rows.size(), 1u);
  // The figure is far beyond 64 bits, so it shows that work is carried and printed without being
  // cut.
  EXPECT_EQ(rows[0].work, "123456789012345678901234567890");
  EXPECT_EQ(rows[0].pending, "1.5000");
  EXPECT_FALSE(rows[0].ready);
  EXPECT_EQ(rows[0].readyIn, 30);
  EXPECT_TRUE(rig.rewards.readyEpochs(rig.wallet).empty());

  // Exactly at the claim time the epoch already counts as ready, with nothing left to wait.
  chain.change([](RewardChainState& s) { s.time = claimableAt(7); });
  refreshRewards(rig.env);
  rows = rig.rewards.snapshot().rewards;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].ready);
  EXPECT_EQ(rows[0].readyIn, 0);
  EXPECT_EQ(rig.rewards.readyEpochs(rig.wallet), std::vector<std::uint64_t>{7});
}

TEST_F(Tracker, AClaimedEpochLeavesTheTrackedSetOnceTheEpochAfterItHasEnded) {
  at(9);
  chain.change([](RewardChainState& s) { s.work = {{8, 1}}; });
  refreshRewards(rig.env);
  ASSERT_EQ(rig.rewards.minedEpochs(), std::vector<std::uint64_t>{8});
  chain.change([](RewardChainState& s) { s.claimed = {8}; });
  // Still in epoch 9 (a proof for 8 may land during it): kept, without a row.
  refreshRewards(rig.env);
  EXPECT_TRUE(rowEpochs().empty());
  EXPECT_EQ(rig.rewards.minedEpochs(), std::vector<std::uint64_t>{8});
  // Epoch 9 is over, so no proof for 8 can land any more and the claimed epoch may be dropped.
  at(10);
  refreshRewards(rig.env);
  EXPECT_TRUE(rig.rewards.minedEpochs().empty());
}

TEST_F(Tracker, AWalletSwitchForgetsTheTrackedEpochsAndTheScan) {
  at(9);
  chain.change([](RewardChainState& s) { s.work = {{8, 1}}; });
  refreshRewards(rig.env);
  ASSERT_FALSE(rig.rewards.minedEpochs().empty());
  (void)woken(rig.wake);
  // The switch itself has to clear the tracked epochs and the scan mark and raise the wake signal;
  // no refresh runs before the checks.
  rig.session.switchWallet(std::nullopt);
  EXPECT_TRUE(rig.rewards.minedEpochs().empty());
  EXPECT_EQ(rig.rewards.scannedWallet(), std::nullopt);
  EXPECT_TRUE(woken(rig.wake));
  // Without a wallet nothing is read and the previous snapshot stays.
  std::size_t calls = chain.node().count();
  refreshRewards(rig.env);
  EXPECT_EQ(chain.node().count(), calls);
  EXPECT_EQ(rowEpochs(), std::vector<std::uint64_t>{8});
}

TEST_F(Tracker, ABlockReadFailureSetsTheCutErrorAndKeepsTheRest) {
  at(9);
  chain.change([](RewardChainState& s) {
    s.work = {{8, 1}};
    s.credited = 77;
  });
  refreshRewards(rig.env);
  const RewardSnapshot good = rig.rewards.snapshot();
  ASSERT_EQ(good.rewards.size(), 1u);
  ASSERT_NE(good.rewardsAt, std::chrono::system_clock::time_point{});

  // A message longer than 220 characters is cut there and gets an ellipsis; one of exactly 220
  // stays whole.
  struct {
    std::string error, want;
  } cases[] = {
      {std::string(300, 'x'), std::string(220, 'x') + "…"},
      {std::string(220, 'y'), std::string(220, 'y')},
  };
  for (const auto& c : cases) {
    chain.change([&](RewardChainState& s) { s.blockError = c.error; });
    refreshRewards(rig.env);
    const RewardSnapshot now = rig.rewards.snapshot();
    EXPECT_EQ(now.rwErr, c.want);
    // The time stamp stays that of the last good refresh, so the kept rows do not pass for fresh
    // ones.
    EXPECT_EQ(now.rewardsAt, good.rewardsAt);
    EXPECT_EQ(now.rewards.size(), 1u);
    EXPECT_EQ(now.lotsCredited, mpz_class(77));
  }
  chain.change([](RewardChainState& s) { s.blockError.clear(); });
  refreshRewards(rig.env);
  EXPECT_EQ(rig.rewards.snapshot().rwErr, "");
}

}  // namespace

namespace {

TEST_F(Tracker, NetworkFiguresFromTheLatestOpenedEpochAndTheOneBefore) {
  const std::uint64_t start9 = rwGenesis + 9 * rwEpochLength;
  // The rate is work over seconds elapsed: 900 / 90 = 10, and 7200 / 3600 = 2 for the full epoch
  // before. Past the end the time is capped at one epoch, so 36000 / 3600 = 10 although 7200 s
  // went by. At the very start it is 0, with no division by zero.
  struct {
    const char* name;
    bool started;
    std::uint64_t opened, time;
    std::map<std::uint64_t, mpz_class> totalWork;
    OptBig netWork;
    double netHash, prevHash;
  } cases[] = {
      {"not started", false, 9, start9 + 90, {{9, 900}, {8, 7200}}, std::nullopt, 0, 0},
      {"90 s into the epoch", true, 9, start9 + 90, {{9, 900}, {8, 7200}}, mpz_class(900), 10, 2},
      {"at the epoch's start", true, 9, start9, {{9, 900}, {8, 7200}}, mpz_class(900), 0, 2},
      {"past the epoch's end",
       true,
       9,
       start9 + 2 * rwEpochLength,
       {{9, 36000}, {8, 7200}},
       mpz_class(36000),
       10,
       2},
      {"epoch state unreadable", true, 9, start9 + 90, {{8, 7200}}, std::nullopt, 0, 2},
      {"epoch 0 has none before it", true, 0, rwGenesis + 100, {{0, 500}}, mpz_class(500), 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chain.change([&](RewardChainState& s) {
      s.started = c.started;
      s.opened = c.opened;
      s.time = c.time;
      s.totalWork = c.totalWork;
      s.work = {{c.opened, 3}};
    });
    refreshRewards(rig.env);
    const RewardSnapshot snap = rig.rewards.snapshot();
    // All cases share one rig, so an unreadable epoch state must clear the figure left by the case
    // before, where a failed balance read would keep it.
    EXPECT_EQ(snap.netWork, c.netWork);
    EXPECT_EQ(snap.myWork, c.netWork ? OptBig(3) : std::nullopt);
    EXPECT_EQ(snap.netHash, c.netHash);
    EXPECT_EQ(snap.prevHash, c.prevHash);
  }
}

TEST_F(Tracker, AFailedBalanceReadKeepsTheLastValue) {
  at(9);
  chain.change([](RewardChainState& s) { s.credited = 5; });
  refreshRewards(rig.env);
  ASSERT_EQ(rig.rewards.snapshot().lotsCredited, mpz_class(5));
  chain.change([](RewardChainState& s) {
    // The value changes along with the failure, so a snapshot of 5 can only be the kept one.
    s.credited = 6;
    s.balancesFail = true;
  });
  refreshRewards(rig.env);
  EXPECT_EQ(rig.rewards.snapshot().lotsCredited, mpz_class(5));
  EXPECT_EQ(rig.rewards.snapshot().lotsProgress, mpz_class(0));
  chain.change([](RewardChainState& s) { s.balancesFail = false; });
  refreshRewards(rig.env);
  EXPECT_EQ(rig.rewards.snapshot().lotsCredited, mpz_class(6));
}

}  // namespace

namespace {

// The task itself on a clock of the test's: a refresh a minute, and a wake-up (a proof that
// landed) that refreshes at once; no real second goes by.
TEST_F(Tracker, TheTaskRefreshesEveryMinuteOfItsClockAndAtOnceOnAWakeUp) {
  HeldClock clock;
  // The rig's own parts, with the held clock in place of its clock, so the loop's waits end only
  // when the test advances time or signals.
  RewardEnv env{.rpc = rig.rpc,
                .chain = rig.params,
                .session = rig.session,
                .settings = rig.settings,
                .sender = rig.sender,
                .log = rig.room.log,
                .rewards = rig.rewards,
                .rewardWake = rig.wake,
                .clock = clock};
  (void)woken(rig.wake);  // the rig's own wallet switch
  at(3);
  const auto start = clock.now();
  auto blockReads = [&] { return chain.node().count("eth_getBlockByNumber"); };
  // Declared after the clock and the environment it uses, so it is stopped and joined before they
  // go, even if a check ends the test early.
  std::jthread task([&env](const std::stop_token& stop) { rewardLoop(env, stop); });

  using Waits = std::vector<std::chrono::nanoseconds>;
  using namespace std::chrono_literals;
  // Returns once the loop is in its first wait, so the read counts below are settled. The list
  // holds every wait so far.
  EXPECT_EQ(clock.waitForSleeps(1), Waits{60s});
  EXPECT_EQ(blockReads(), 2u) << "the scan and the refresh";
  EXPECT_TRUE(rowEpochs().empty()) << "the scan looked before the proof landed";
  clock.advance(60s);
  EXPECT_EQ(clock.waitForSleeps(2), (Waits{60s, 60s}));
  // One more read only: the scan is done and is not repeated.
  EXPECT_EQ(blockReads(), 3u);

  // A proof lands in epoch 3 and the submitter tells the tracker: tracked, and a wake-up.
  chain.change([](RewardChainState& s) { s.work[3] = 7; });
  // The finished scan would not look at epoch 3 again, so the tracker has to be told of it.
  rig.rewards.addMined(3, rig.wallet);
  EXPECT_TRUE(rig.wake.signal());
  // The third wait is a full minute again, not the rest of the one cut short.
  EXPECT_EQ(clock.waitForSleeps(3), (Waits{60s, 60s, 60s}));
  EXPECT_EQ(blockReads(), 4u);
  EXPECT_EQ(rowEpochs(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(clock.now() - start, 60s) << "the wake-up cut the wait short";

  task.request_stop();
  task.join();
  // The stop ends the wait without a last refresh.
  EXPECT_EQ(blockReads(), 4u);
}

}  // namespace
