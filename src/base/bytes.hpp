#pragma once
// Byte strings, 32-byte words and the big integers they hold, big-endian as the chain has them.

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cairn {

using Bytes = std::vector<std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;
/// An arbitrary-precision unsigned integer that may be absent ("none").
using OptBig = std::optional<mpz_class>;

/// A big-endian 32-byte word of an unsigned integer below 2^256 (higher bits are dropped).
[[nodiscard]] Hash32 toWord(const mpz_class& v);
/// The unsigned integer of a big-endian byte string.
[[nodiscard]] mpz_class fromBigEndian(std::span<const std::uint8_t> data);
/// A 64-bit unsigned count as a big integer, on every system: gmpxx takes `unsigned long`,
/// which holds only 32 bits on Windows.
[[nodiscard]] mpz_class bigOf(std::uint64_t v);

}  // namespace cairn
