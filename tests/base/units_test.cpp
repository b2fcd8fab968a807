#include "base/units.hpp"

#include <gtest/gtest.h>

using namespace cairn;

TEST(FmtUnits, RoundsHalfToEvenFromTheBinaryValue) {
  struct Case {
    OptBig amount;
    unsigned decimals, prec;
    std::string want;
  };
  const Case cases[] = {
      {mpz_class("1234567890123456789"), 18, 6, "1.234568"},
      {mpz_class(0), 18, 6, "0.000000"},
      {mpz_class(0), 18, 2, "0.00"},
      {mpz_class("500000000000000000"), 18, 0, "0"},
      {mpz_class("1500000000000000000"), 18, 0, "2"},
      {mpz_class("2500000000000000000"), 18, 0, "2"},
      {mpz_class("10000000000000000000000"), 18, 0, "10000"},
      {std::nullopt, 18, 6, "0"},
      {mpz_class("5000000000"), 9, 2, "5.00"},
      {mpz_class("-1500000000000000000"), 18, 1, "-1.5"},
      {mpz_class("123"), 0, 0, "123"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtUnits(c.amount, c.decimals, c.prec), c.want);
}
