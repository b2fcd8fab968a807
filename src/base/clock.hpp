#pragma once
// The one clock the program reads and waits through: every reading of the time goes through it,
// so that a deadline set on it is checked on it. The program runs on the machine's; a test hands
// in its own, so that a retry ten seconds later costs the test no ten seconds.

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace cairn {

class Clock {
 public:
  Clock() = default;
  // A clock is handed around by reference: a copy would be another time.
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  /// The wall time: deadlines and submission windows, which follow the chain's clock.
  [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;
  /// The steady time: how long a step took and the spacing of repeated actions, which a change
  /// of the machine's clock must neither stretch nor shrink.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  /// Waits `d` unless `stop` is requested first; false when it was (at once, if it already was).
  virtual bool sleepFor(std::chrono::nanoseconds d, const std::stop_token& stop) = 0;
};

/// Whole Unix seconds of a wall time.
[[nodiscard]] inline std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

/// The machine's clock. It holds nothing, so one serves every task.
[[nodiscard]] Clock& systemClock();

}  // namespace cairn
