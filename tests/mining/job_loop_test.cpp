// One poll of the job loop: when it reads, what it publishes, what it logs,
// and the stop on a mismatched job message.

#include <gtest/gtest.h>

#include "app/log.hpp"
#include "job_chain.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

void setMining(bool on, const std::string& addr) {
  std::lock_guard lock(stateMu);
  running = on;
  walletAddr = addr;
  currentJob.reset();
}

std::shared_ptr<const jobT> published() {
  std::lock_guard lock(stateMu);
  return currentJob;
}

bool miningOn() {
  std::lock_guard lock(stateMu);
  return running;
}

std::vector<std::string> logs() {
  std::vector<std::string> out;
  for (const auto& l : takeLogs()) out.push_back(withoutTime(l));
  return out;
}

TEST(PollJob, ReadsNothingWhileOffOrWithoutWallet) {
  servedChain served;
  for (auto [on, addr] : {std::pair{false, wallet}, std::pair{true, std::string()}}) {
    setMining(on, addr);
    std::uint64_t failures = 3;
    pollJob(failures);
    EXPECT_EQ(failures, 3u);
    EXPECT_FALSE(published());
  }
  EXPECT_EQ(served.node.count(), 0u);
}

TEST(PollJob, AnnouncesEachEpochOnceAndRefreshesTheJob) {
  servedChain served;
  auto& chain = served.chain;
  setMining(true, wallet);
  takeLogs();

  std::uint64_t failures = 4;
  pollJob(failures);
  auto first = published();
  pollJob(failures);
  auto second = published();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->Epoch, 5u);
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(logs(), std::vector<std::string>{"任务：第 5 轮（epoch），最低难度 1000，本轮奖励 3 CAIRN"});

  epochScript next;
  next.epoch = 6;
  next.reward = 0;
  openIn(chain, next);
  pollJob(failures);
  EXPECT_EQ(published()->Epoch, 6u);
  EXPECT_EQ(logs(), std::vector<std::string>{"任务：第 6 轮（epoch），最低难度 1000，本轮奖励 0 CAIRN"});
}

TEST(PollJob, NotStartedClearsTheJob) {
  servedChain served;
  auto& chain = served.chain;
  setMining(true, wallet);
  std::uint64_t failures = 0;
  pollJob(failures);
  ASSERT_TRUE(published());
  chain.answer("started()", result(wordResult(u64(0))));
  failures = 5;
  pollJob(failures);
  EXPECT_FALSE(published());
  EXPECT_EQ(failures, 0u);
}

TEST(PollJob, LogsTheFirstFailureAndEveryTwelfth) {
  servedChain served;
  auto& chain = served.chain;
  chain.answer("started()", rpcError(-32000, "upstream busy"));
  setMining(true, wallet);
  takeLogs();

  std::vector<std::uint64_t> loggedAt;
  std::uint64_t failures = 0;
  for (int i = 0; i < 25; ++i) {
    pollJob(failures);
    if (!logs().empty()) loggedAt.push_back(failures);
  }
  EXPECT_EQ(loggedAt, (std::vector<std::uint64_t>{1, 12, 24}));
  EXPECT_TRUE(miningOn());

  failures = 0;
  pollJob(failures);
  EXPECT_EQ(logs(), std::vector<std::string>{"读取任务失败：upstream busy（会自动重试）"});
}

TEST(PollJob, MismatchStopsMining) {
  servedChain served;
  auto& chain = served.chain;
  chain.answer("jobHeader(uint256,address,uint16,uint256)", result(wordResult(u64(1))));
  setMining(true, wallet);
  takeLogs();
  std::uint64_t failures = 0;
  pollJob(failures);
  EXPECT_FALSE(miningOn());
  EXPECT_FALSE(published());
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "读取任务失败：合约返回的 jobHeader 与本地计算不一致，已停止（防止白挖）（会自动重试）",
                        "已停止挖矿：合约 jobHeader 校验失败"}));
}

}  // namespace
