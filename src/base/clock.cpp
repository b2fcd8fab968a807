#include "base/clock.hpp"

#include <condition_variable>

#include "base/thread_safety.hpp"

namespace cairn {

namespace {

class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  [[nodiscard]] std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::now();
  }
  bool sleepFor(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    // A wait of its own per call: nothing is shared between the tasks that sleep.
    Mutex mu;
    std::condition_variable_any cv;
    MutexLock lock(mu);
    return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace cairn
