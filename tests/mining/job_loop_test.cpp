// One poll of the job loop: when it reads, what it publishes, what it logs,
// and the stop on a mismatched job message.

#include "mining/job_loop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/log.hpp"
#include "app/messages_zh.hpp"
#include "job_chain.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// Puts the session in a given state. The wallet switch also reaches the mining state through the
// listener that ServedChain registers, so both agree before the poll starts.
void setMining(ServedChain& served, bool on, const std::optional<WalletId>& wallet) {
  served.session.setRunning(on);
  served.session.switchWallet(wallet);
}

// Takes the lines out of the room, so each call returns just what was logged since the previous
// one. Tests call it, or takeLogs, after the setup to leave only the poll's own lines.
std::vector<std::string> logs(ServedChain& served) {
  std::vector<std::string> out;
  for (const auto& l : served.room.takeLogs()) out.push_back(withoutTime(l));
  return out;
}

TEST(PollJob, ReadsNothingWhileOffOrWithoutWallet) {
  ServedChain served;
  for (auto [on, addr] :
       {std::pair{false, std::optional(walletLoaded)}, std::pair{true, std::optional<WalletId>()}}) {
    setMining(served, on, addr);
    std::uint64_t failures = 3;
    pollJob(served.env, failures);
    // The count is left at 3, neither raised nor reset: a poll that reads nothing is no success
    // and no failure.
    EXPECT_EQ(failures, 3u);
    EXPECT_FALSE(served.mining.currentJob());
  }
  EXPECT_EQ(served.node.count(), 0u);
}

TEST(PollJob, AnnouncesEachEpochOnceAndRefreshesTheJob) {
  ServedChain served;
  auto& chain = served.chain;
  setMining(served, true, walletLoaded);
  served.room.takeLogs();

  std::uint64_t failures = 4;
  pollJob(served.env, failures);
  auto first = served.mining.currentJob();
  pollJob(served.env, failures);
  auto second = served.mining.currentJob();
  ASSERT_TRUE(first && second);
  // The epoch is the same, yet the second poll publishes a new job; only the announcement is held
  // back.
  EXPECT_NE(first, second);
  EXPECT_EQ(second->epoch, 5u);
  EXPECT_EQ(failures, 0u);
  // The reward of 3000000000000000000 is shown in whole tokens of 18 decimals, hence 3.
  EXPECT_EQ(logs(served), std::vector<std::string>{fmt::format(zh::jobAnnounced, 5, 1000, 3)});

  EpochScript next;
  next.epoch = 6;
  next.reward = 0;
  openIn(chain, next);
  pollJob(served.env, failures);
  EXPECT_EQ(served.mining.currentJob()->epoch, 6u);
  EXPECT_EQ(logs(served), std::vector<std::string>{fmt::format(zh::jobAnnounced, 6, 1000, 0)});
}

TEST(PollJob, NotStartedClearsTheJob) {
  ServedChain served;
  auto& chain = served.chain;
  setMining(served, true, walletLoaded);
  std::uint64_t failures = 0;
  pollJob(served.env, failures);
  ASSERT_TRUE(served.mining.currentJob());
  // A contract that has not started is a valid answer, not a failed read: the job goes, and the
  // count falls from 5 to 0.
  chain.answer("started()", result(wordResult(u64(0))));
  failures = 5;
  pollJob(served.env, failures);
  EXPECT_FALSE(served.mining.currentJob());
  EXPECT_EQ(failures, 0u);
}

TEST(PollJob, LogsTheFirstFailureAndEveryTwelfth) {
  ServedChain served;
  auto& chain = served.chain;
  chain.answer("started()", rpcError(-32000, "upstream busy"));
  setMining(served, true, walletLoaded);
  served.room.takeLogs();

  std::vector<std::uint64_t> loggedAt;
  std::uint64_t failures = 0;
  for (int i = 0; i < 25; ++i) {
    pollJob(served.env, failures);
    if (!logs(served).empty()) loggedAt.push_back(failures);
  }
  // In 25 failed polls the count runs from 1 to 25; a line appears at 1 and at the multiples of
  // 12, so 13 and 25 stay silent. Failed reads alone do not switch mining off.
  EXPECT_EQ(loggedAt, (std::vector<std::uint64_t>{1, 12, 24}));
  EXPECT_TRUE(served.session.running());

  // A count back at 0, as a good poll leaves it, makes the next failure a first one again, logged
  // at once.
  failures = 0;
  pollJob(served.env, failures);
  EXPECT_EQ(logs(served), std::vector<std::string>{fmt::format(zh::jobReadFailed, "upstream busy")});
}

TEST(PollJob, MismatchStopsMining) {
  ServedChain served;
  auto& chain = served.chain;
  // The contract answers with the word 1, which cannot match the locally computed message. Mining
  // on a wrong message would be wasted work, so this failure stops the session where a failed read
  // does not.
  chain.answer("jobHeader(uint256,address,uint16,uint256)", result(wordResult(u64(1))));
  setMining(served, true, walletLoaded);
  served.room.takeLogs();
  std::uint64_t failures = 0;
  pollJob(served.env, failures);
  EXPECT_FALSE(served.session.running());
  EXPECT_FALSE(served.mining.currentJob());
  EXPECT_EQ(failures, 1u);
  // The order is part of the check: first the reason the read failed, then the stop.
  EXPECT_EQ(logs(served),
            (std::vector<std::string>{fmt::format(zh::jobReadFailed, zh::jobHeaderMismatch),
                                      fmt::format(zh::miningStopped, zh::jobHeaderCheckFailed)}));
}

}  // namespace

// A poll that began for one wallet must not publish its job, nor its confirmation, after the
// user switched to another wallet: the new wallet's first poll must ask the contract again.
TEST(PollJob, AWalletSwitchDuringAPollDropsItsJobAndConfirmation) {
  ServedChain served;
  setMining(served, true, walletLoaded);
  // The switch lands while the contract is being asked to confirm the old wallet's job.
  served.chain.answer("jobHeader(uint256,address,uint16,uint256)", NodeReply{});
  EpochScript e;
  // The right message for the old wallet, so the comparison itself succeeds and the switch is the
  // only reason left to drop the job.
  Hash32 ours = jobHeader(56, miningAddr, e.epoch, wallet, 0, e.minDiff, e.challenge);
  FakeChain& chain = served.chain;
  chain.onCall("jobHeader(uint256,address,uint16,uint256)", [&] {
    served.session.switchWallet(otherLoaded);
    return result(wordResult(ours));
  });
  std::uint64_t failures = 0;
  pollJob(served.env, failures);
  EXPECT_FALSE(served.mining.currentJob()) << "the old wallet's job must not be published";
  // Confirmations are kept per epoch and wallet. Neither may be marked: the old wallet's came too
  // late, and the new wallet's message was never asked for.
  EXPECT_FALSE(served.mining.jobConfirmed(e.epoch, walletLoaded));
  EXPECT_FALSE(served.mining.jobConfirmed(e.epoch, otherLoaded));

  // The next poll, for the new wallet, has the contract confirm its own message.
  openIn(chain, e, otherWallet);
  pollJob(served.env, failures);
  auto job = served.mining.currentJob();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->wallet, otherLoaded);
  std::size_t confirmations = 0;
  for (const auto& c : chain.callsSeen()) confirmations += c.signature.starts_with("jobHeader");
  // One request from each poll. A count of 1 would mean the new wallet had been let through on the
  // old wallet's confirmation.
  EXPECT_EQ(confirmations, 2u);
}
