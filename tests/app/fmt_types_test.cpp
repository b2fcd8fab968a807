/*
 * Pins the exact text that format produces for Go-style verbs, one expected string per case.
 */
#include "app/format.hpp"

#include <gtest/gtest.h>

using namespace cairn;
using namespace std::chrono_literals;

TEST(Format, FollowsThePrintingConventions) {
  struct Case {
    std::string got, want;
  };
  // Exact ties round to even, so 2.25 prints as 2.2 and 2.5 as 2, while 1.005 is stored slightly
  // below its decimal value and prints as 1.00. A missing argument leaves a marker in the text.
  const Case cases[] = {
      {format("%d/%d", -5, std::uint64_t{18446744073709551615u}), "-5/18446744073709551615"},
      {format("%s", mpz_class("123456789012345678901234567890")), "123456789012345678901234567890"},
      {format("%v", Error{"节点不可用"}), "节点不可用"},
      {format("%v %v %v %v", 5s, 80s, 160s, 3725s), "5s 1m20s 2m40s 1h2m5s"},
      {format("%v", 0s), "0s"},
      {format("%v", std::vector<std::uint64_t>{12, 13, 14}), "[12 13 14]"},
      {format("%v", std::vector<std::uint64_t>{}), "[]"},
      {format("%#x %x", 255u, 4096), "0xff 1000"},
      {format("%.1f|%.2f|%.0f", 2.25, 1.005, 2.5), "2.2|1.00|2"},
      {format("%d%% 完成", 50), "50% 完成"},
      {format("%s and %d", "one"), "one and %!d(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}
