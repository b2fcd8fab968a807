#include "base/hex.hpp"

#include <algorithm>

namespace cairn {

std::optional<Bytes> parseHex(std::string_view text) {
  text = stripHexPrefix(text);
  Bytes out((text.size() + 1) / 2);
  // With an odd count the first byte holds a single digit.
  std::size_t at = text.size() % 2 ? 1 : 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto d = hexDigit(text[i]);
    if (!d) return std::nullopt;
    std::size_t pos = i + at;
    out[pos / 2] = static_cast<std::uint8_t>(out[pos / 2] | (pos % 2 ? *d : *d << 4));
  }
  return out;
}

std::optional<mpz_class> parseHexQuantity(std::string_view text) {
  text = stripHexPrefix(text);
  // No digits is no number: a node that answers "0x" or "" has not said 0.
  if (text.empty()) return std::nullopt;
  if (!std::ranges::all_of(text, [](char c) { return hexDigit(c).has_value(); })) return std::nullopt;
  return mpz_class(std::string(text), 16);
}

std::string toHex(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (auto b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace cairn
