// The GPU workers' tasks: one per usable GPU. Each is a loop of steps, one per state of its
// session (open, self-test, table build, search, back-off); the steps on the device run in
// passes that wait while there is nothing to mine.

#include "mining/worker_task.hpp"

#include <sodium.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "app/messages_zh.hpp"
#include "base/check.hpp"
#include "chain/contracts.hpp"
#include "pow/autolykos.hpp"

namespace cairn {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t initialTable = 65'536;
constexpr std::int64_t maxRebuilds = 5;
constexpr auto idleNap = 500ms;
constexpr auto capNap = 2s;
constexpr auto rebuildBase = 5s;
// The contract refuses difficulties above 2^128.
const mpz_class maxDifficulty = mpz_class(1) << 128;

std::uint64_t randomWord() {
  std::uint8_t b[8];
  randombytes_buf(b, sizeof b);
  std::uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = r << 8 | b[i];
  return r;
}

// The worker's id in the top five bits keeps the ranges of up to 32 workers apart; bit 58
// starts at 0 so a range runs 2^58 nonces before it could reach the next one.
std::uint64_t firstNonce(std::int64_t id) {
  return (static_cast<std::uint64_t>(id) << 59) | (randomWord() >> 6);
}

double seconds(Steady::duration d) {
  return std::chrono::duration<double>(d).count();
}

/// What there is to mine, read at the start of a pass.
struct Work {
  std::shared_ptr<const Job> job;
  double u = 1;        ///< the user's duty, or less while the temperature limit holds the card back
  std::int64_t p = 1;  ///< proofs per epoch
};

/// What the task does next. The session is open in selfTest, buildTable and search: the
/// self-test is passed once the task is past selfTest.
enum class Step { open, selfTest, buildTable, search, backOff, done };

// The steps on the device run in passes: a pass reads what there is to mine and the stop
// request once, at its start, then takes the steps the session still needs and ends after one
// batch (or the wait at the epoch's cap).

/// One worker's task and what it keeps between its steps.
class Task {
 public:
  Task(Worker& w, WorkerEnv& env, const std::stop_token& stop)
      : w_(w), env_(env), stop_(stop), start_(firstNonce(w.id)) {}

  void run() {
    while (step_ != Step::done) step_ = next();
  }

 private:
  Step next();
  [[nodiscard]] std::optional<Work> currentWork();
  [[nodiscard]] WorkerStatus idleStatus();
  Step open();
  Step selfTest();
  Step buildTable(const Work& work);
  Step search(const Work& work);
  void chooseDifficultyFor(const Work& work);
  void countBatch(std::uint32_t batch, double took);
  [[nodiscard]] Status offer(const Work& work, const Found& found, const Hash32& msg, const Hash32& target);
  Step backOff();
  Step failed(const Error& e);
  Step nap(std::chrono::nanoseconds d, Step then);
  Step stopped();

  Worker& w_;
  WorkerEnv& env_;
  const std::stop_token& stop_;
  Step step_ = Step::open;
  std::optional<Work> pass_;      ///< what the pass under way mines; none between passes
  std::int64_t errors_ = 0;       ///< every ordinary error of the task's life
  std::chrono::seconds wait_{0};  ///< the back-off before the next rebuild
  std::uint64_t start_;           ///< the next nonce to search
  OptBig diff_;                   ///< the difficulty of the epoch whose table is built
  ElemBuf buf_;
};

Step Task::next() {
  if (step_ == Step::backOff) return backOff();
  if (!pass_) {
    if (stop_.stop_requested()) return stopped();
    pass_ = currentWork();
    if (!pass_) {
      setStatus(w_, idleStatus());
      return nap(idleNap, step_);
    }
  }
  const Work work = *pass_;
  switch (step_) {
    case Step::open:
      return open();
    case Step::selfTest:
      return selfTest();
    case Step::buildTable:
      return buildTable(work);
    case Step::search:
      return search(work);
    case Step::backOff:
    case Step::done:
      break;
  }
  return Step::done;
}

std::optional<Work> Task::currentWork() {
  const bool running = env_.session.running();
  const bool paused = env_.gas.paused();
  std::shared_ptr<const Job> job = env_.mining.currentJob();
  const Settings settings = env_.settings.settings();
  const auto [dutyCap, tooHot] =
      w_.locked([](const WorkerShared& shared) { return std::pair(shared.dutyCap, shared.heatStopped); });
  if (!running || paused || !job || tooHot) return std::nullopt;
  return Work{std::move(job), static_cast<double>(std::min(settings.duty, dutyCap)) / 100,
              settings.proofsPerEpoch};
}

Step Task::open() {
  setStatus(w_, {WorkerState::opening});
  if (auto s = env_.device.open(w_, initialTable); !s) return failed(s.error());
  return Step::selfTest;
}

Step Task::selfTest() {
  setStatus(w_, {WorkerState::selfTesting});
  if (auto s = env_.device.selfTest(w_, env_.chain.tableSize, env_.log, stop_); !s) return failed(s.error());
  return Step::search;
}

Step Task::buildTable(const Work& work) {
  const std::uint64_t epoch = work.job->epoch;
  const auto height = static_cast<std::uint32_t>(epoch);
  setStatus(w_, {WorkerState::buildingTable, epoch});
  const auto began = env_.clock.steadyNow();
  if (auto s = env_.device.buildTable(w_, height); !s) return failed(s.error());
  if (auto s = env_.device.epochCheck(w_, height); !s) return failed(s.error());
  env_.log.logf(zh::tableBuilt, w_.id, epoch, seconds(env_.clock.steadyNow() - began));
  if (w_.locked([](const WorkerShared& shared) { return shared.hashrate == 0; })) {
    const Tuning tuned = env_.device.autotune(w_, env_.clock);
    w_.batch = tuned.batch;
    w_.locked([&](WorkerShared& shared) { shared.hashrate = tuned.rate; });
  }
  w_.locked([&](WorkerShared& shared) { shared.epoch = static_cast<std::int64_t>(epoch); });
  diff_.reset();
  return Step::search;
}

// One batch at the job's difficulty, unless the table is of another epoch or the epoch's
// proofs are all submitted.
Step Task::search(const Work& work) {
  const Job& j = *work.job;
  if (static_cast<std::int64_t>(j.epoch) !=
      w_.locked([](const WorkerShared& shared) { return shared.epoch; }))
    return Step::buildTable;
  chooseDifficultyFor(work);
  pass_.reset();
  if (env_.mining.submittedIn(j.epoch) >= proofCapFactor * work.p) {
    setStatus(w_, {WorkerState::capReached});
    return nap(capNap, Step::search);
  }
  const Hash32 msg =
      jobHeader(env_.chain.chainId, miningAddr, j.epoch, j.wallet.address, 0, diff_, j.state.challenge);
  // chooseDifficultyFor has just set the difficulty, at least 1, which always has a target.
  const Hash32 target = *CAIRN_ASSERT(targetFor(*CAIRN_ASSERT(diff_)));
  const std::uint32_t batch = w_.batch;
  setStatus(w_, {WorkerState::mining});
  const auto began = env_.clock.steadyNow();
  auto found = env_.device.search(w_, start_, batch, msg, target);
  if (!found) return failed(found.error());
  const double took = seconds(env_.clock.steadyNow() - began);
  countBatch(batch, took);
  if (found->overflow > 0) env_.log.logf(zh::solutionsOverflowed, w_.id, found->overflow);
  if (auto s = offer(work, *found, msg, target); !s) return failed(s.error());
  if (work.u >= 1) return Step::search;
  // The rest that keeps the card to its duty.
  return nap(std::chrono::nanoseconds(static_cast<std::int64_t>((1 - work.u) * took / work.u * 1e9)),
             Step::search);
}

// Chosen once per epoch: a difficulty that moved with every rate change would give the rig no
// stable expectation of P proofs per epoch.
void Task::chooseDifficultyFor(const Work& work) {
  const OptBig& minDiff = work.job->state.minDiff;
  if (diff_ && !(minDiff && *diff_ < *minDiff)) return;
  const double h = w_.locked([](const WorkerShared& shared) { return shared.hashrate; });
  const std::int64_t trusted = std::max<std::int64_t>(env_.workers.trusted(), 1);
  diff_ = chooseDifficulty(h, work.u, env_.chain.epochLength, trusted, work.p, env_.testDifficulty, minDiff);
  w_.locked([&](WorkerShared& shared) { shared.diff = diff_; });
}

void Task::countBatch(std::uint32_t batch, double took) {
  start_ += batch;
  env_.mining.addHashes(batch);
  w_.locked([&](WorkerShared& shared) {
    shared.hashes += batch;
    if (took <= 0) return;
    const double s = batch / took;
    shared.hashrate = shared.hashrate != 0 ? 0.9 * shared.hashrate + 0.1 * s : s;
  });
}

// The GPU is trusted with nothing: a wrong solution means it computes wrongly.
Status Task::offer(const Work& work, const Found& found, const Hash32& msg, const Hash32& target) {
  const auto height = static_cast<std::uint32_t>(work.job->epoch);
  buf_.reset();
  for (std::uint64_t nonce : found.nonces) {
    Hash32 hit = hitCPU(buf_, nonce, height, env_.chain.tableSize, msg);
    if (!meetsTarget(hit, target))
      return fail(fmt::format(zh::solutionFailedCheck, nonce), GpuFailure::selfTest);
    w_.locked([](WorkerShared& shared) { ++shared.found; });
    if (!env_.solutions.offer(Solution{work.job, nonce, *diff_}) &&
        env_.mining.claimQueueFullMessage(env_.clock.steadyNow()))
      env_.log.logLine(zh::submitQueueFull);
  }
  return {};
}

// The session was closed when the error came; a stop during the wait ends the task.
Step Task::backOff() {
  if (!env_.clock.sleepFor(wait_, stop_)) return Step::done;
  start_ = firstNonce(w_.id);
  diff_.reset();
  return Step::open;
}

// A disagreement with the processor ends the task for good with the session kept, a hard
// error with it closed; an ordinary one closes it for a rebuild, the sixth of them ends the task.
Step Task::failed(const Error& e) {
  pass_.reset();
  if (stop_.stop_requested()) return stopped();
  if (e.kind == GpuFailure::selfTest) {
    setFatal(w_, e.text, env_.log);
    return Step::done;
  }
  if (e.kind == GpuFailure::hard) {
    setStatus(w_, {WorkerState::cannotMine, 0, e.text});
    env_.log.logf(zh::cardCannotMine, w_.id, e.text);
    env_.device.close(w_);
    return Step::done;
  }
  env_.device.close(w_);
  w_.locked([](WorkerShared& shared) { shared.epoch = -1; });
  if (++errors_ > maxRebuilds) {
    setStatus(w_, {WorkerState::failedTooOften});
    env_.log.logf(zh::cardFailedTooOften, w_.id, logCut(e.text));
    return Step::done;
  }
  setStatus(w_, {WorkerState::retrying});
  wait_ = rebuildBase * (std::int64_t{1} << (errors_ - 1));
  env_.log.logf(zh::cardRebuilding, w_.id, logCut(e.text), wait_, errors_);
  return Step::backOff;
}

Step Task::nap(std::chrono::nanoseconds d, Step then) {
  return env_.clock.sleepFor(d, stop_) ? then : stopped();
}

// A card stopped for heat says so while mining is on, whatever else would hold it; it searches
// no more, so its rate reads 0 at once rather than the last batch's.
WorkerStatus Task::idleStatus() {
  const bool tooHot = w_.locked([](WorkerShared& shared) {
    if (shared.heatStopped) shared.hashrate = 0;
    return shared.heatStopped;
  });
  if (tooHot && env_.session.running()) return {WorkerState::tooHot};
  return statusIdle(env_);
}

Step Task::stopped() {
  env_.device.close(w_);
  return Step::done;
}

}  // namespace

mpz_class chooseDifficulty(double h, double u, std::uint64_t epochLength, std::int64_t n, std::int64_t p,
                           const OptBig& testDifficulty, const OptBig& minDiff) {
  // This order of operations is the one the difficulty is defined by; keep it.
  double x = h * u;
  double y = static_cast<double>(epochLength) * x;
  double z = static_cast<double>(n) * y;
  z = z / static_cast<double>(p);
  mpz_class d = std::isfinite(z) ? mpz_class(std::trunc(z)) : maxDifficulty;
  if (testDifficulty) d = *testDifficulty;
  if (minDiff && d < *minDiff) d = *minDiff;
  if (d <= 0) d = 1;
  if (d > maxDifficulty) d = maxDifficulty;
  return d;
}

WorkerStatus statusIdle(WorkerEnv& env) {
  if (env.session.running()) {
    // The price first: while it is above the ceiling the balance pause is not decided anew.
    if (env.gas.priceHigh()) return {WorkerState::priceHigh};
    if (env.gas.paused()) return {WorkerState::paused};
    if (!env.mining.currentJob()) return {WorkerState::waitingForJob};
  }
  return {WorkerState::idle};
}

void makeWorkers(WorkerEnv& env, Result<std::vector<GpuDevice>> devices) {
  if (!devices) {
    env.session.setDevErr(devices.error().text);
    env.log.logf(zh::noCardFound, devices.error());
    return;
  }
  bool discrete = std::ranges::any_of(*devices, [](const GpuDevice& d) { return !d.unified; });
  for (GpuDevice& d : *devices) {
    if (discrete && d.unified) {
      env.log.logf(zh::integratedCardSkipped, d.name);
      continue;
    }
    double gib = static_cast<double>(d.mem) / static_cast<double>(1ull << 30);
    Worker& w = env.workers.add(std::move(d));
    env.log.logf(zh::cardFound, w.id, w.name, gib);
  }
  if (env.workers.size() == 0) env.session.setDevErr(std::string(zh::noDiscreteCard));
}

std::vector<std::jthread> startWorkers(WorkerEnv& env) {
  std::vector<std::jthread> tasks;
  for (Worker* w : env.workers.all())
    tasks.emplace_back([w, &env](const std::stop_token& stop) { runWorker(*w, env, stop); });
  return tasks;
}

std::vector<std::jthread> setupWorkers(WorkerEnv& env) {
  makeWorkers(env, listGPUs());
  return startWorkers(env);
}

void runWorker(Worker& w, WorkerEnv& env, const std::stop_token& stop) {
  Task(w, env, stop).run();
}

}  // namespace cairn
