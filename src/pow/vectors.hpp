#pragma once
// The published reference vectors of the proof of work, kept inside the program: the self-test
// of every device and the tests check against them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/bytes.hpp"
#include "app/result.hpp"

namespace cairn {

/// One entry of the reference vector file.
struct ReferenceVector {
  std::string label;
  std::string msg;
  std::string nonce;
  std::uint32_t height = 0;
  std::uint32_t n = 0;
  std::string hit;
};

struct ParsedVector {
  std::uint64_t nonce;
  Hash32 msg;
  Hash32 hit;
};

/// The vector's nonce (low 64 bits), message (left-aligned) and expected hit (right-aligned).
[[nodiscard]] ParsedVector parseVector(const ReferenceVector& v);

/// The reference vector file kept inside the program.
[[nodiscard]] std::string_view embeddedVectorFile();

/// The "vectors" array of a vector file, in file order.
[[nodiscard]] Result<std::vector<ReferenceVector>> readVectors(std::string_view json);

}  // namespace cairn
