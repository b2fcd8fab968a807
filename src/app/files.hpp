#pragma once
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace cairn {

/// The path of a file in baseDir.
[[nodiscard]] std::string inBaseDir(std::string_view name);

}  // namespace cairn
