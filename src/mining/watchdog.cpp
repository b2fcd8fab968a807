#include "mining/watchdog.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/messages_zh.hpp"

namespace cairn {

namespace {

using Steady = std::chrono::steady_clock;

std::int64_t wholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

std::chrono::nanoseconds stepLimit(const StepLimits& limits, const StepUnderWay& call) {
  switch (call.step) {
    case DeviceStep::open:
      return limits.open;
    case DeviceStep::selfTest:
      return limits.selfTest;
    case DeviceStep::buildTable:
      return limits.buildTable;
    case DeviceStep::search:
      return call.expected ? std::max(limits.searchFloor, *call.expected * limits.searchMargin)
                           : limits.searchFloor;
  }
  return limits.searchFloor;
}

std::string_view stepName(DeviceStep step) {
  switch (step) {
    case DeviceStep::open:
      return zh::stepOpen;
    case DeviceStep::selfTest:
      return zh::stepSelfTest;
    case DeviceStep::buildTable:
      return zh::stepBuildTable;
    case DeviceStep::search:
      return zh::stepSearch;
  }
  return {};
}

WatchedStep::WatchedStep(Worker& w, Log& log, const Clock& clock, DeviceStep step,
                         std::optional<std::chrono::nanoseconds> expected)
    : w_(w), log_(log), clock_(clock) {
  const StepUnderWay call{step, clock_.steadyNow(), expected};
  w_.locked([&](WorkerShared& shared) { shared.step = call; });
}

WatchedStep::~WatchedStep() {
  // The call returned: the worker's next step sets its status, so only the mark goes here.
  const auto back = w_.locked([](WorkerShared& shared) {
    std::optional<StepUnderWay> wasHung;
    if (shared.hungSince) wasHung = shared.step;
    shared.step.reset();
    shared.hungSince.reset();
    return wasHung;
  });
  if (back)
    log_.logf(zh::cardAnswersAgain, w_.id, stepName(back->step),
              std::chrono::duration<double>(clock_.steadyNow() - back->began).count());
}

std::int64_t watchRound(WatchdogEnv& env) {
  struct Mark {
    std::int64_t id;
    DeviceStep step;
    std::chrono::nanoseconds limit;
  };
  std::vector<Mark> marked;
  std::optional<std::int64_t> staysHung;
  std::int64_t hung = 0;
  const Steady::time_point now = env.clock.steadyNow();
  for (Worker* w : env.workers.all()) {
    w->locked([&](WorkerShared& shared) {
      if (!shared.step) return;
      if (shared.hungSince) {
        ++hung;
        if (now - *shared.hungSince >= env.staysHungAfter && !staysHung) staysHung = w->id;
        return;
      }
      const auto limit = stepLimit(env.limits, *shared.step);
      if (now - shared.step->began <= limit) return;
      shared.hungSince = now;
      // The worker cannot say so itself: its task is inside the call.
      shared.status = WorkerStatus(WorkerState::hung, 0, std::string(stepName(shared.step->step)));
      ++hung;
      marked.push_back({w->id, shared.step->step, limit});
    });
  }
  for (const Mark& m : marked) env.log.logf(zh::cardHung, m.id, stepName(m.step), wholeSeconds(m.limit));
  if (staysHung && env.onStaysHung) {
    env.log.logf(zh::cardStaysHung, *staysHung);
    auto told = std::exchange(env.onStaysHung, nullptr);  // once: the process is on its way out
    told(*staysHung);
  }
  return hung;
}

void watchdogLoop(WatchdogEnv& env, const std::stop_token& stop) {
  while (env.clock.sleepFor(env.interval, stop)) (void)watchRound(env);
}

}  // namespace cairn
