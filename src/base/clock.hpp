#pragma once
// The one clock the tasks read and wait through. The program runs on the machine's; a test hands
// in its own, so that a retry ten seconds later costs the test no ten seconds.

#include <chrono>
#include <stop_token>

namespace cairn {

class Clock {
 public:
  virtual ~Clock() = default;
  /// The wall time: deadlines and submission windows, which follow the chain's clock.
  [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;
  /// Waits `d` unless `stop` is requested first; false when it was (at once, if it already was).
  virtual bool sleepFor(std::chrono::nanoseconds d, const std::stop_token& stop) = 0;
};

/// The machine's clock. It holds nothing, so one serves every task.
[[nodiscard]] Clock& systemClock();

}  // namespace cairn
