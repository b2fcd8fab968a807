#pragma once
// A clock of the tests' own that never waits: a sleep moves its time on at once and adds to
// what it has slept, so a test runs a ten-second retry in no time and can still see it happen.
// Its steady reading is the machine's plus every sleep and advance: a real step (a device's
// batch) still takes the time it took.

#include <chrono>
#include <functional>
#include <mutex>

#include "test_clock.hpp"

namespace cairn::testing {

class FastClock final : public TestClock {
 public:
  explicit FastClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::now())
      : TestClock(start) {}

  bool sleepFor(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    if (onSleep) onSleep(d);
    if (stop.stop_requested()) return false;
    std::lock_guard lock(mu_);
    now_ += step(d);
    slept_ += d;
    shift_ += d;
    return true;
  }
  [[nodiscard]] std::chrono::steady_clock::time_point steadyNow() const override {
    std::lock_guard lock(mu_);
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(shift_);
  }
  void advance(std::chrono::nanoseconds d) override {
    TestClock::advance(d);
    std::lock_guard lock(mu_);
    shift_ += d;
  }
  /// Called at each sleep before it, on the sleeping task: a test looks at what the task did
  /// before it waited, or stops it there.
  std::function<void(std::chrono::nanoseconds)> onSleep;
  /// Everything slept so far.
  [[nodiscard]] std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mu_);
    return slept_;
  }

 private:
  std::chrono::nanoseconds slept_{0};
  std::chrono::nanoseconds shift_{0};  // what the steady reading is ahead of the machine's
};

}  // namespace cairn::testing
