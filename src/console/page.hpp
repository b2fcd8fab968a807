#pragma once
// The console page, built into the program so that it needs no files beside it.

#include <string_view>

namespace cairn {

/// The whole console page (markup, style sheet and script in one UTF-8 text),
/// served unchanged at "/". Generated from page.html at build time.
[[nodiscard]] std::string_view consolePage();

}  // namespace cairn
