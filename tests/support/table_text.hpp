#pragma once
// Pieces of a text of the program's table (app/messages_zh.hpp), for tests that find a line by
// its known part while the rest (a hash, a path, a time) is not known beforehand.

#include <cstddef>
#include <string_view>

namespace cairn::testing {

/// The literal piece of a text between its placeholders: piece 0 before the first, piece 1
/// after it, and so on; empty past the last.
[[nodiscard]] constexpr std::string_view textPiece(std::string_view text, std::size_t piece) {
  std::size_t begin = 0;
  for (; piece > 0 && begin < text.size(); --piece) {
    const std::size_t open = text.find('{', begin);
    begin = open == std::string_view::npos ? text.size() : text.find('}', open) + 1;
  }
  return text.substr(begin, text.find('{', begin) - begin);
}

/// The text up to its first placeholder: the whole text when it has none.
[[nodiscard]] constexpr std::string_view textBefore(std::string_view text) {
  return textPiece(text, 0);
}

/// The text after its last placeholder: the whole text when it has none.
[[nodiscard]] constexpr std::string_view textAfter(std::string_view text) {
  return text.substr(text.rfind('}') + 1);
}

}  // namespace cairn::testing
