#pragma once
// Texts that come from outside (pasted keys, typed addresses, node answers): one white-space
// trim, one case-insensitive compare.

#include <optional>
#include <string>
#include <string_view>

namespace cairn {

/// The text without Unicode white space at either end: the ASCII blanks, U+0085, U+00A0,
/// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (the ideographic space
/// that Chinese input methods type).
[[nodiscard]] std::string_view trimSpace(std::string_view text);

/// The text of a file a user wrote, as UTF-8, whichever way a Windows editor or shell saved it:
/// UTF-8 with or without a byte-order mark, or UTF-16 little- or big-endian with its mark
/// (Notepad's "Unicode", Windows PowerShell 5.1's `echo ... > file`). A mark found inside the
/// text (files joined together) is dropped as well. UTF-16 without a mark is read only when it
/// cannot be anything else: an even length of ASCII characters, each with a zero byte on the
/// same side. None for anything else: invalid UTF-8, a zero byte in text without a mark, or
/// broken UTF-16 (an odd length, a surrogate without its pair).
[[nodiscard]] std::optional<std::string> decodeUserText(std::string_view bytes);

/// ASCII letters in lower case; every other byte unchanged.
[[nodiscard]] std::string lowerAscii(std::string_view text);

/// Equal when ASCII letters are compared without regard to case.
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace cairn
