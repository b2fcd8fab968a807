#pragma once
// One worker per usable GPU: the device it drives and what the console shows of it.
// The fields that the mining loop alone uses join this record with that loop.

#include <cstdint>
#include <string>

#include "gpu/gpu.hpp"

namespace cairn {

struct worker {
  std::int64_t id = 0;  ///< position in the worker list, from 0 in discovery order; fixed
  gpu g;                ///< the device and its session, used only by this worker's task
  std::string name;     ///< the device's name from discovery; fixed
  std::string status;   ///< guarded by stateMu
  std::string fatal;    ///< why this GPU's results are untrusted; empty while healthy; guarded by stateMu
};

}  // namespace cairn
