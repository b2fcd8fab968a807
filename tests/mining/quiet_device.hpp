#pragma once
// The base of the device stand-ins that need no card: every step succeeds at once and searches
// nothing; a read of the table fails, since there is none. A stand-in overrides the steps its
// test scripts.

#include "mining/device_ops.hpp"

namespace cairn::testing {

struct QuietDevice : DeviceOps {
  Status open(Worker&, std::uint32_t) override { return {}; }
  void close(Worker&) override {}
  Status selfTest(Worker&, std::uint32_t, Log&, const std::stop_token&) override { return {}; }
  Status buildTable(Worker&, std::uint32_t) override { return {}; }
  Status epochCheck(Worker&, std::uint32_t) override { return {}; }
  Result<std::vector<Hash32>> readElements(Worker&, std::span<const std::uint32_t>) override {
    return fail("no table", GpuFailure::stepFailed);
  }
  Result<std::vector<Hash32>> hits(Worker&, std::uint64_t, std::uint32_t, const Hash32&) override {
    return fail("no table", GpuFailure::stepFailed);
  }
  Result<Found> search(Worker&, std::uint64_t, std::uint32_t, const Hash32&, const Hash32&) override {
    return Found{};
  }
  Tuning autotune(Worker&, const Clock&) override { return {1u << 16, 1e9}; }
};

}  // namespace cairn::testing
