// The job-loop task: reads the job every five seconds while mining is on and
// publishes it in currentJob for the workers.

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/log.hpp"
#include "app/state.hpp"
#include "app/units.hpp"
#include "mining/mining.hpp"

namespace cairn {

namespace {

constexpr auto pollEvery = std::chrono::seconds(5);
// The first failure in a row and every twelfth after it are logged (once a minute).
constexpr std::uint64_t logFailureEvery = 12;

}  // namespace

void pollJob(std::uint64_t& failures) {
  std::string wallet;
  {
    std::lock_guard lock(stateMu);
    if (!running || walletAddr.empty()) return;
    wallet = walletAddr;
  }
  auto fetched = fetchJob(wallet);
  if (!fetched) {
    ++failures;
    if (failures == 1 || failures % logFailureEvery == 0)
      logf("读取任务失败：%v（会自动重试）", logCut(fetched.error().text));
    if (isFatalJobErr(fetched.error())) stopAll("合约 jobHeader 校验失败");
    return;
  }
  failures = 0;
  if (!*fetched) {
    std::lock_guard lock(stateMu);
    currentJob.reset();
    return;
  }
  auto job = std::make_shared<const jobT>(std::move(**fetched));
  bool fresh;
  {
    std::lock_guard lock(stateMu);
    fresh = !currentJob || currentJob->Epoch != job->Epoch;
    currentJob = job;
  }
  if (fresh)
    logf("任务：第 %d 轮（epoch），最低难度 %s，本轮奖励 %s CAIRN", job->Epoch,
         job->State.MinDiff ? job->State.MinDiff->get_str() : std::string("<nil>"), fmtUnits(job->State.Reward, 18, 0));
}

void jobLoop() {
  std::uint64_t failures = 0;
  for (;;) {
    std::this_thread::sleep_for(pollEvery);
    pollJob(failures);
  }
}

}  // namespace cairn
