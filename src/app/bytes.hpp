#pragma once
#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cairn {

using Bytes = std::vector<std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;
/// An arbitrary-precision unsigned integer that may be absent ("none").
using OptBig = std::optional<mpz_class>;

/// Keccak-256 as Ethereum uses it (the original padding, not SHA3-256).
[[nodiscard]] Hash32 keccak(std::span<const std::uint8_t> data);

/// Lower-case hexadecimal of the bytes, without prefix.
[[nodiscard]] std::string toHex(std::span<const std::uint8_t> data);

/// A big-endian 32-byte word of an unsigned integer below 2^256 (higher bits are dropped).
[[nodiscard]] Hash32 toWord(const mpz_class& v);
/// The unsigned integer of a big-endian byte string.
[[nodiscard]] mpz_class fromBigEndian(std::span<const std::uint8_t> data);
/// A 64-bit unsigned count as a big integer, on every system: gmpxx takes `unsigned long`,
/// which holds only 32 bits on Windows.
[[nodiscard]] mpz_class bigOf(std::uint64_t v);

}  // namespace cairn
