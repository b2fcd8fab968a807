#pragma once
// The names that error kinds read as in a log or a test's failure.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

namespace cairn::testing {

/// Each kind against the "domain.name" it must read as. A names list out of its enum's order
/// gives a kind another's name, and one too short gives the last ones "domain N".
inline void expectKindNames(std::initializer_list<std::pair<std::error_code, std::string_view>> cases) {
  for (const auto& [kind, name] : cases) EXPECT_EQ(kind.message(), name);
}

}  // namespace cairn::testing
