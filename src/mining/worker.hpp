#pragma once
// One worker per usable GPU: the device it drives, what the console shows of it, and the
// checks that hold its results to the processor reference.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/log.hpp"
#include "app/result.hpp"
#include "gpu/gpu.hpp"

namespace cairn {

struct worker {
  std::int64_t id = 0;  ///< position in the worker list, from 0 in discovery order; fixed
  gpu g;                ///< the device and its session, used only by this worker's task
  std::string name;     ///< the device's name from discovery; fixed

  mutable std::mutex mu;  ///< guards status and fatal; a leaf lock
  std::string status;
  std::string fatal;  ///< why this GPU's results are untrusted; empty while healthy
};

/// The results the checks read from the device. Empty members read the device itself (the
/// GPU operations readElements and hits); a test sets them to stand-ins that corrupt one result.
struct deviceReads {
  std::function<Result<std::vector<Hash32>>(gpu&, std::span<const std::uint32_t>)> elements;
  std::function<Result<std::vector<Hash32>>(gpu&, std::uint64_t, std::uint32_t, const Hash32&)> hits;
};

/// Proves the worker's open session against the embedded vectors (those with tables up to
/// 2^24 elements, one table build per size and height), logs the count, and sizes the
/// session for the chain's table of `tableSize` elements. A disagreement is a selfTestErr,
/// lack of memory a hardErr.
[[nodiscard]] Status startupSelfTest(worker& w, std::uint32_t tableSize, Log& log,
                                     const deviceReads& reads = {});

/// Compares eight elements of the table just built for `height` (the first, the last and six
/// random ones) and the hits of eight random nonces with the processor; selfTestErr on a difference.
[[nodiscard]] Status epochCheck(worker& w, std::uint32_t height, const deviceReads& reads = {});

/// Marks the worker's device as computing wrongly and logs why.
void setFatal(worker& w, const std::string& text, Log& log);

}  // namespace cairn
