// Checked invariants: a holding one passes its value through, a broken one stops the program
// and says where and what.

#include "base/check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cairn {
namespace {

TEST(Check, AHoldingInvariantPassesItsValueThrough) {
  std::optional<std::string> found = "wallet";
  EXPECT_EQ(*CAIRN_ASSERT(found), "wallet");
  EXPECT_EQ(&CAIRN_ASSERT(found), &found) << "an lvalue is the same object, not a copy";
  EXPECT_EQ(*CAIRN_ASSERT(std::optional<int>(7)), 7);
  EXPECT_EQ(CAIRN_ASSUME(3), 3);
}

TEST(CheckDeathTest, ABrokenInvariantStopsTheProgramAndNamesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::optional<int> none;
  EXPECT_DEATH((void)CAIRN_ASSERT(none), "check_test.cpp:[0-9]+: .*check failed: none");
#ifndef NDEBUG
  EXPECT_DEATH((void)CAIRN_ASSUME(none), "check failed: none");
#endif
}

}  // namespace
}  // namespace cairn
