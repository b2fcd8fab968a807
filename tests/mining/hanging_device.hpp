#pragma once
// A device stand-in for the watchdog's tests: card 0's first search does not return until the
// test lets it, as a driver call that never returns; every other step returns at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "quiet_device.hpp"

namespace cairn::testing {

/// Two cards: card 0's first search does not return until the test lets it; card 1's return at once.
struct HangingDevice : QuietDevice {
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, released = false;
  std::chrono::steady_clock::time_point enteredAt;  ///< when card 0's search began, on the machine's clock
  int closes = 0;

  void close(Worker& w) override {
    std::lock_guard lock(mu);
    if (w.id == 0) ++closes;
    cv.notify_all();
  }
  Result<Found> search(Worker& w, std::uint64_t, std::uint32_t, const Hash32&, const Hash32&) override {
    if (w.id == 0) {
      std::unique_lock lock(mu);
      inside = true;
      enteredAt = std::chrono::steady_clock::now();
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    return Found{};
  }

  void waitInside() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return inside; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

}  // namespace cairn::testing
