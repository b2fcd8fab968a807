#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace cairn {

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

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

void appendUtf8(std::string& out, char32_t c) {
  auto byte = [&](char32_t b) { out.push_back(static_cast<char>(b)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

/// The length of the well-formed UTF-8 sequence at the front (no overlong forms, no
/// surrogates, nothing past U+10FFFF); 0 when it is not one.
std::size_t utf8SequenceAt(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = at(0);
  if (lead < 0x80) return lead == 0 ? 0 : 1;
  std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (n == 0 || text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((at(i) & 0xC0) != 0x80) return 0;
  std::uint8_t second = at(1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second > 0x9F) return 0;  // a surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
  return n;
}

/// Valid UTF-8 without zero bytes, with every byte-order mark dropped.
std::optional<std::string> fromUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto n = utf8SequenceAt(text);
    if (n == 0) return std::nullopt;
    if (text.substr(0, n) != utf8Mark) out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

/// UTF-16 code units, the high byte first when bigEndian, as UTF-8 with every mark dropped.
std::optional<std::string> fromUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) {
    auto hi = static_cast<std::uint8_t>(bytes[bigEndian ? i : i + 1]);
    auto lo = static_cast<std::uint8_t>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (c == 0) return std::nullopt;
    if (c != 0xFEFF) appendUtf8(out, c);
  }
  return out;
}

/// Whether the bytes are ASCII characters in UTF-16 without a mark, big-endian when bigEndian:
/// an even length, each pair a zero byte and a non-zero ASCII byte, the zero on the same side.
bool isUnmarkedAsciiUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.empty() || bytes.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    auto zero = static_cast<std::uint8_t>(bytes[bigEndian ? i : i + 1]);
    auto ascii = static_cast<std::uint8_t>(bytes[bigEndian ? i + 1 : i]);
    if (zero != 0 || ascii == 0 || ascii >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> decodeUserText(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return fromUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return fromUtf16(bytes.substr(2), true);
  if (bytes.find('\0') != std::string_view::npos) {
    for (bool bigEndian : {false, true})
      if (isUnmarkedAsciiUtf16(bytes, bigEndian)) return fromUtf16(bytes, bigEndian);
    return std::nullopt;
  }
  return fromUtf8(bytes);
}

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

}  // namespace cairn
