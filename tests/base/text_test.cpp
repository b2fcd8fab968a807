// Outside text: white space as input methods type it, case.

#include "base/text.hpp"

#include <gtest/gtest.h>

using namespace cairn;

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
