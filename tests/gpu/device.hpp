#pragma once
// The first OpenCL device of the type CAIRN_CL_DEVICE_TYPE names (the PoCL processor
// device in these tests), opened with a session for a table of n elements.

#include <gtest/gtest.h>

#include <random>

#include "gpu/gpu.hpp"

namespace cairn::devtest {

struct OpenDevice : ::testing::Test {
  gpu g;
  void openWith(std::uint32_t n) {
    auto list = listGPUs();
    ASSERT_TRUE(list) << list.error().text;
    g = std::move(list->front());
    auto opened = open(g, n);
    ASSERT_TRUE(opened) << opened.error().text;
  }
  void TearDown() override { close(g); }
};

/// A random generator whose seed is printed, so that a failure can be replayed.
inline std::mt19937_64 seededRandom() {
  std::uint64_t seed = std::random_device{}();
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::printf("random seed %llu\n", static_cast<unsigned long long>(seed));
  return std::mt19937_64(seed);
}

}  // namespace cairn::devtest
