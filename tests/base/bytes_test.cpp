// Big integers made from 64-bit counts, as the gas figures make them.
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace cairn {
namespace {

TEST(BigOf, KeepsAllSixtyFourBits) {
  struct Case {
    std::uint64_t value;
    const char* decimal;
  } cases[] = {
      {0, "0"},
      {1'400'000, "1400000"},
      {0xFFFF'FFFF, "4294967295"},
      {0x1'0000'0000, "4294967296"},  // the first value past a 32-bit unsigned long
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(bigOf(c.value).get_str(), c.decimal);
}

}  // namespace
}  // namespace cairn
