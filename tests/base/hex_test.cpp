// The one strict reader of hexadecimal from outside: digits of either case, the "0x" rule.

#include "base/hex.hpp"

#include <gtest/gtest.h>

using namespace cairn;

// Results are compared through toHex, which writes two lower-case digits per byte: "abc" becomes
// the bytes 0a and bc. A text without digits is valid here and gives no bytes.
TEST(ParseHex, ReadsDigitsOfEitherCaseAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    std::optional<std::string> hex;  // none: refused
  };
  const Case cases[] = {
      {"", ""},
      {"0x", ""},
      {"0xABcd", "abcd"},
      {"0XABcd", "abcd"},
      {"abc", "0abc"},  // an odd count reads with a leading 0
      {"0x0", "00"},
      {"0xzz", std::nullopt},
      {"12 34", std::nullopt},
      {"0x0x12", std::nullopt},
      {"-1", std::nullopt},
      {"12g", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseHex(c.text);
    // Fatal, because the lines below read both optionals once got holds a value.
    ASSERT_EQ(got.has_value(), c.hex.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(toHex(*got), *c.hex) << c.text;
    }
  }
}

// Unlike parseHex, a text without digits is refused: "0x" gives nothing while "0x0" gives zero, so
// a caller can tell a missing number from a real zero.
TEST(ParseHexQuantity, GarbageIsNeverZero) {
  struct Case {
    const char* text;
    std::optional<mpz_class> want;
  };
  const Case cases[] = {
      {"0x", std::nullopt},    {"", std::nullopt},     {"0X", std::nullopt},     {"0x0", mpz_class(0)},
      {"0x38", mpz_class(56)}, {"ff", mpz_class(255)}, {"0xnull", std::nullopt}, {"null", std::nullopt},
      {"0x1 ", std::nullopt},  {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHexQuantity(c.text), c.want) << c.text;
}
