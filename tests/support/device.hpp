#pragma once
// The first OpenCL device of the type CAIRN_CL_DEVICE_TYPE names (the PoCL processor
// device in the device tests), and a session on it for a table of n elements.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "gpu/gpu.hpp"
#include "gpu/session.hpp"

namespace cairn::devtest {

struct OpenDevice : ::testing::Test {
  GpuDevice device;
  std::optional<DeviceSession> session;  ///< released when the test ends

  /// Finds the device, once.
  void findDevice() {
    if (device.api) return;
    auto list = listGPUs();
    ASSERT_TRUE(list) << list.error().text;
    device = list->front();
  }
  /// Opens a new session on the device record, in place of the one before.
  void openWith(std::uint32_t n) {
    findDevice();
    session.reset();
    auto opened = DeviceSession::open(device, n);
    ASSERT_TRUE(opened) << opened.error().text;
    session = std::move(*opened);
  }
};

/// A random generator whose seed is printed, so that a failure can be replayed.
inline std::mt19937_64 seededRandom() {
  std::uint64_t seed = std::random_device{}();
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::printf("random seed %llu\n", static_cast<unsigned long long>(seed));
  return std::mt19937_64(seed);
}

}  // namespace cairn::devtest
