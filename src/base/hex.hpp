#pragma once
// Hexadecimal both ways: one decoder with one "0x" rule for every text that comes from outside
// (node answers, pasted keys, files), and one encoder.

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace cairn {

/// The value of one hexadecimal digit (either case); none for any other character.
[[nodiscard]] constexpr std::optional<std::uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

/// The text without one leading "0x" or "0X".
[[nodiscard]] constexpr std::string_view stripHexPrefix(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return text;
}

/// The bytes of a hexadecimal text, "0x" optional; an odd count of digits reads with a
/// leading 0. None when any character is not a hexadecimal digit.
[[nodiscard]] std::optional<Bytes> parseHex(std::string_view text);

/// A hexadecimal quantity, "0x" optional. None without digits or on a bad digit.
[[nodiscard]] std::optional<mpz_class> parseHexQuantity(std::string_view text);

/// Lower-case hexadecimal of the bytes, without prefix.
[[nodiscard]] std::string toHex(std::span<const std::uint8_t> data);

}  // namespace cairn
