#pragma once
// Recursive Length Prefix encoding, the byte layout of raw transactions.

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.hpp"

namespace cairn {

inline constexpr std::uint8_t rlpStringBase = 0x80;
inline constexpr std::uint8_t rlpListBase = 0xc0;

/// The header of a payload of `len` bytes; `base` is rlpStringBase or rlpListBase.
[[nodiscard]] Bytes rlpLen(std::size_t len, std::uint8_t base);

/// A byte string: one byte below 0x80 stands for itself, anything else gets a header.
[[nodiscard]] Bytes rlpBytes(std::span<const std::uint8_t> data);

/// The concatenation of already encoded items behind a list header.
[[nodiscard]] Bytes rlpList(const std::vector<Bytes>& items);

/// An unsigned integer as its big-endian bytes without leading zeros (0 is the empty string).
[[nodiscard]] Bytes rlpInt(const mpz_class& v);
[[nodiscard]] Bytes rlpU(std::uint64_t v);

}  // namespace cairn
