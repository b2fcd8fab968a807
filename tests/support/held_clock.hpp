#pragma once
// A clock of the tests' own whose sleeps really wait, but only for the test: a sleep ends when the
// test moves the clock's time past its end, or when its stop token is requested (a stop, or a
// wake-up that cuts the wait short). The test sees every sleep begin, so it can step a task's
// loop pass by pass without any real second going by.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "test_clock.hpp"

namespace cairn::testing {

class HeldClock final : public TestClock {
 public:
  explicit HeldClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::now())
      : TestClock(start) {}

  bool sleepFor(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    std::unique_lock lock(mu_);
    const auto until = now_ + step(d);
    sleeps_.push_back(d);
    cv_.notify_all();
    return cv_.wait(lock, stop, [&] { return now_ >= until; });
  }

  /// Moves the time on; every sleep that ends by then returns true.
  void advance(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mu_);
      now_ += step(d);
    }
    cv_.notify_all();
  }
  /// Waits, at most `limit` of real time, until `n` sleeps have begun; returns every sleep begun
  /// so far (its length), oldest first.
  std::vector<std::chrono::nanoseconds> waitForSleeps(
      std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return sleeps_.size() >= n; });
    return sleeps_;
  }

 private:
  std::condition_variable_any cv_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace cairn::testing
