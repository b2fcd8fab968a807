#pragma once
// A clock of the tests' own that runs with the machine's, ahead of it by what the test moved it
// on: its waits are real (a node's receipt comes in real time), and an interval of hours passes
// at the test's word.

#include <chrono>
#include <mutex>

#include "base/clock.hpp"

namespace cairn::testing {

class ShiftedClock final : public Clock {
 public:
  [[nodiscard]] std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(shift());
  }
  [[nodiscard]] std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(shift());
  }
  bool sleepFor(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    return systemClock().sleepFor(d, stop);
  }
  /// Moves the time on by `d`.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    shift_ += d;
  }

 private:
  [[nodiscard]] std::chrono::nanoseconds shift() const {
    std::lock_guard lock(mu_);
    return shift_;
  }
  mutable std::mutex mu_;  // guards shift_
  std::chrono::nanoseconds shift_{0};
};

}  // namespace cairn::testing
