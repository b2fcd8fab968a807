#include "base/text.hpp"

#include <algorithm>
#include <array>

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

}  // namespace cairn
