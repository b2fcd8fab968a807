// The job-loop task: reads the job every five seconds while mining is on and
// publishes it in currentJob for the workers.

#include "mining/job_loop.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "app/messages_zh.hpp"
#include "base/units.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/views.hpp"

namespace cairn {

namespace {

constexpr auto pollEvery = std::chrono::seconds(5);
// The first failure in a row and every twelfth after it are logged (once a minute).
constexpr std::uint64_t logFailureEvery = 12;

}  // namespace

Result<std::optional<Job>> fetchJob(JobLoopEnv& env, const WalletId& wallet) {
  const Address& beneficiary = wallet.address;
  // One block serves all the reads below, so the start flag, the epoch and its state agree even if
  // the chain moves on between requests.
  auto block = readBlock(env.rpc, env.chain.useFinalized);
  if (!block) return std::unexpected(block.error());
  auto started = callAt(env.rpc, calldata(quarry_pit::started), *block);
  if (!started) return std::unexpected(started.error());
  // Not started is a success with an empty value, not an error: pollJob then clears the job and
  // resets its failure count.
  if (!startedWord(*started)) return std::optional<Job>{};
  auto opened = callAt(env.rpc, calldata(quarry_pit::lastOpenedEpoch), *block);
  if (!opened) return std::unexpected(opened.error());
  std::uint64_t e = low64(word(*opened, 0));
  auto state = getEpochState(env.rpc, e, *block);
  if (!state) return std::unexpected(state.error());

  // An epoch ends where the next one begins: for epoch 3, length 600 and genesis 1000 the end is 4
  // * 600 + 1000 = 3400.
  Job job{e, *state, (e + 1) * env.chain.epochLength + env.chain.genesis, wallet};
  if (env.mining.jobConfirmed(e, wallet)) return job;

  auto theirs = callAt(env.rpc, jobHeaderData(e, beneficiary, job.state.minDiff), *block);
  if (!theirs) return std::unexpected(theirs.error());
  Hash32 ours =
      jobHeader(env.chain.chainId, miningAddr, e, beneficiary, 0, job.state.minDiff, job.state.challenge);
  // A reply of another length is a mismatch too. The error kind sets this apart from failed reads:
  // pollJob stops mining on it.
  if (!std::ranges::equal(*theirs, ours)) return fail(zh::jobHeaderMismatch, JobFailure::headerMismatch);
  env.mining.confirmJob(e, wallet);
  return job;
}

void pollJob(JobLoopEnv& env, std::uint64_t& failures) {
  if (!env.session.running()) return;
  const auto wallet = env.session.wallet();
  if (!wallet) return;
  auto fetched = fetchJob(env, *wallet);
  if (!fetched) {
    ++failures;
    // Logs failures 1, 12, 24 and so on; a successful fetch starts the count again.
    if (failures == 1 || failures % logFailureEvery == 0)
      env.log.logf(zh::jobReadFailed, logCut(fetched.error().text));
    if (fetched.error().kind == JobFailure::headerMismatch)
      stopAll(env.session, env.log, zh::jobHeaderCheckFailed);
    // A failed read leaves the published job in place, whereas an answer of not started clears it.
    return;
  }
  failures = 0;
  std::optional<Job> polled = std::move(*fetched);
  if (!polled) {
    env.mining.clearJob();
    return;
  }
  auto job = std::make_shared<const Job>(std::move(*polled));
  // Must be read before publishing replaces it. A wallet switch empties it, so the next job is
  // announced even within the same epoch.
  auto previous = env.mining.currentJob();
  bool fresh = !previous || previous->epoch != job->epoch;
  // A job fetched for a wallet that was switched away meanwhile is dropped, not shown.
  if (!env.mining.publishJob(job)) return;
  if (fresh) {
    const OptBig& minDiff = job->state.minDiff;
    env.log.logf(zh::jobAnnounced, job->epoch, minDiff ? minDiff->get_str() : std::string("<nil>"),
                 fmtUnits(job->state.reward, 18, 0));
  }
  if (env.afterPoll) env.afterPoll(*job);
}

void jobLoop(JobLoopEnv env, const std::stop_token& stop) {
  // The loop waits before it polls, so the first job is read about five seconds after the start.
  std::uint64_t failures = 0;
  while (env.clock.sleepFor(pollEvery, stop)) pollJob(env, failures);
}

}  // namespace cairn
