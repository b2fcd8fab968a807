// The one strict reader of outside text: hexadecimal, the "0x" rule, white space, case.

#include "app/text.hpp"

#include <gtest/gtest.h>

using namespace cairn;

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
    ASSERT_EQ(got.has_value(), c.hex.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(toHex(*got), *c.hex) << c.text;
    }
  }
}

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

TEST(TrimSpace, RemovesUnicodeWhiteSpaceThatInputMethodsType) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {" \t\r\n key \n", "key"},
      {"\u00A0key\u00A0", "key"},        // no-break space
      {"\u3000\u3000key\u3000", "key"},  // ideographic space
      {"\u2002key\u205F\u2029", "key"},
      {"k\u3000ey", "k\u3000ey"},  // inside stays
      {"\u3000", ""},
      {"", ""},
      {"鍵", "鍵"},  // a character whose bytes resemble no space stays whole
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.text), c.want) << c.text;
}

TEST(EqualsIgnoreCase, ComparesAsciiLettersOnly) {
  EXPECT_TRUE(equalsIgnoreCase("0xAbC", "0xaBc"));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
  EXPECT_FALSE(equalsIgnoreCase("a", "b"));
  EXPECT_EQ(lowerAscii("DUTY é"), "duty é");
}

TEST(KeccakText, HashesTheBytesOfTheText) {
  // keccak256("abc"): published digest, independent of this code.
  EXPECT_EQ(toHex(keccakText("abc")), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}
