#pragma once
// A device stand-in for the watchdog's tests: card 0's first search does not return until the
// test lets it, as a driver call that never returns; every other step returns at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mining/device_ops.hpp"

namespace cairn::testing {

/// Two cards: card 0's first search does not return until the test lets it; card 1's return at once.
struct HangingDevice : DeviceOps {
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, released = false;
  std::chrono::steady_clock::time_point enteredAt;  ///< when card 0's search began, on the machine's clock
  int closes = 0;

  Status open(Worker&, std::uint32_t) override { return {}; }
  void close(Worker& w) override {
    std::lock_guard lock(mu);
    if (w.id == 0) ++closes;
    cv.notify_all();
  }
  Status selfTest(Worker&, std::uint32_t, Log&, const std::stop_token&) override { return {}; }
  Status buildTable(Worker&, std::uint32_t) override { return {}; }
  Status epochCheck(Worker&, std::uint32_t) override { return {}; }
  Result<std::vector<Hash32>> readElements(Worker&, std::span<const std::uint32_t>) override {
    return fail("not read", GpuFailure::stepFailed);
  }
  Result<std::vector<Hash32>> hits(Worker&, std::uint64_t, std::uint32_t, const Hash32&) override {
    return fail("not read", GpuFailure::stepFailed);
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
  Tuning autotune(Worker&, const Clock&) override { return {1u << 16, 1e9}; }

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
