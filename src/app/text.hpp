#pragma once
// Strict reading of the texts that come from outside (node answers, pasted keys, files):
// one hexadecimal decoder, one "0x" rule, one white-space trim, one case-insensitive compare.

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bytes.hpp"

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

/// The text without Unicode white space at either end: the ASCII blanks, U+0085, U+00A0,
/// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (the ideographic space
/// that Chinese input methods type).
[[nodiscard]] std::string_view trimSpace(std::string_view text);

/// ASCII letters in lower case; every other byte unchanged.
[[nodiscard]] std::string lowerAscii(std::string_view text);

/// Equal when ASCII letters are compared without regard to case.
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);

/// Keccak-256 of the bytes of a text.
[[nodiscard]] Hash32 keccakText(std::string_view text);

}  // namespace cairn
