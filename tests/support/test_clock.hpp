#pragma once
// What the tests' own clocks share: a time that moves only when the clock's sleeps move it,
// read by tasks and the test at once.

#include <chrono>
#include <mutex>

#include "base/clock.hpp"

namespace cairn::testing {

class TestClock : public Clock {
 public:
  explicit TestClock(std::chrono::system_clock::time_point start) : now_(start) {}

  [[nodiscard]] std::chrono::system_clock::time_point now() const final {
    std::lock_guard lock(mu_);
    return now_;
  }
  /// The steady reading moves with the wall one: a test's time never jumps.
  [[nodiscard]] std::chrono::steady_clock::time_point steadyNow() const override {
    std::lock_guard lock(mu_);
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(now_.time_since_epoch()));
  }
  /// Moves the time on by `d`.
  virtual void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += step(d);
  }
  /// Sets the time, back or forth.
  void set(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

 protected:
  /// `d` as a step of the time.
  static std::chrono::system_clock::duration step(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }

  mutable std::mutex mu_;  // guards now_ and what the clock adds
  std::chrono::system_clock::time_point now_;
};

}  // namespace cairn::testing
