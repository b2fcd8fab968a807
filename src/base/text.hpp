#pragma once
// Texts that come from outside (pasted keys, typed addresses, node answers): one white-space
// trim, one case-insensitive compare.

#include <string>
#include <string_view>

namespace cairn {

/// The text without Unicode white space at either end: the ASCII blanks, U+0085, U+00A0,
/// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (the ideographic space
/// that Chinese input methods type).
[[nodiscard]] std::string_view trimSpace(std::string_view text);

/// ASCII letters in lower case; every other byte unchanged.
[[nodiscard]] std::string lowerAscii(std::string_view text);

/// Equal when ASCII letters are compared without regard to case.
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace cairn
