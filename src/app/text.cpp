#include "app/text.hpp"

#include <algorithm>
#include <array>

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

namespace {

// The UTF-8 encodings of the white-space characters above U+007F.
constexpr std::array<std::string_view, 19> wideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

/// The byte length of the white-space character at the front or the back; 0 for none.
std::size_t spaceAt(std::string_view text, bool atBack) {
  if (text.empty()) return 0;
  char c = atBack ? text.back() : text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto matches = [&](std::string_view s) { return atBack ? text.ends_with(s) : text.starts_with(s); };
  for (auto s : wideSpaces)
    if (matches(s)) return s.size();
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (auto n = spaceAt(text, false)) text.remove_prefix(n);
  while (auto n = spaceAt(text, true)) text.remove_suffix(n);
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

Hash32 keccakText(std::string_view text) {
  return keccak({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace cairn
