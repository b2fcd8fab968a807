#include "cairnrig/supervisor.hpp"

#include <fmt/format.h>

#include <string>

#include "app/messages_zh.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto hour = std::chrono::hours(1);
// How often the parent looks at its child; a restart comes within this of a child's end.
constexpr auto pollEvery = 100ms;

/// Why the child is started again, for the log line.
std::string endText(const platform::ChildEnd& end) {
  if (end.signalled) return fmt::format(zh::minerKilledBySignal, end.code);
  if (end.code == childCardStaysHung) return std::string(zh::minerHungCard);
  return fmt::format(zh::minerExitCode, end.code);
}

}  // namespace

Steady::duration RestartBudget::waitBefore(Steady::time_point now) {
  while (!spent_.empty() && now - spent_.front() >= hour) spent_.pop_front();
  if (static_cast<int>(spent_.size()) < perHour_) return Steady::duration::zero();
  return spent_.front() + hour - now;
}

int RestartBudget::spend(Steady::time_point now) {
  spent_.push_back(now);
  return static_cast<int>(spent_.size());
}

int supervise(Log& log, Clock& clock, const std::stop_token& stop) {
  RestartBudget budget;
  bool mining = false;
  // The parent polls on after a stop request, to see its child end: its waits take no stop.
  const std::stop_token never;
  for (std::int64_t start = 1;; ++start) {
    auto child =
        platform::ChildProcess::start({{childVar, std::to_string(start)}, {resumeVar, mining ? "1" : "0"}});
    if (!child) {
      log.logf(zh::minerStartFailed, child.error());
      return 1;
    }
    std::optional<Steady::time_point> askedAt;    // the parent asked the child to stop
    std::optional<Steady::time_point> givesUpAt;  // the child said it gives up on a hung card
    const auto read = [&] {
      for (const char r : child->takeReports()) {
        if (r == minerGivesUp && !givesUpAt) givesUpAt = clock.steadyNow();
        if (r == minerMining || r == minerIdle) mining = r == minerMining;
      }
    };
    const auto pastGrace = [&](const std::optional<Steady::time_point>& since) {
      return since && clock.steadyNow() - *since > childStopGrace;
    };
    std::optional<platform::ChildEnd> end;
    while (!(end = child->waitFor(0))) {
      read();
      if (stop.stop_requested() && !askedAt) {
        child->askToStop();
        askedAt = clock.steadyNow();
      }
      if (pastGrace(askedAt) || pastGrace(givesUpAt)) child->kill();
      (void)clock.sleepFor(pollEvery, never);
    }
    read();
    if (!end->signalled && end->code == childStoppedForGood) return 1;
    if (askedAt || (!end->signalled && end->code == childStopped)) return 0;

    if (const auto wait = budget.waitBefore(clock.steadyNow()); wait > Steady::duration::zero()) {
      log.logf(zh::minerRestartsUsed, restartsPerHour,
               std::chrono::duration_cast<std::chrono::minutes>(wait).count() + 1);
      if (!clock.sleepFor(wait, stop)) return 0;
    }
    const int count = budget.spend(clock.steadyNow());
    // A child ended after it gave up on a hung card was ended for that card.
    const std::string why = givesUpAt ? std::string(zh::minerHungCard) : endText(*end);
    log.logf(zh::minerCrashed, why, restartPause.count(), count);
    if (!clock.sleepFor(restartPause, stop)) return 0;
  }
}

}  // namespace cairn
