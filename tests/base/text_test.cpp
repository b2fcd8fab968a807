// Outside text: white space as input methods type it, case.

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(DecodeUserText, ReadsWhatWindowsEditorsAndShellsSave) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain", "a\r\n鍵", "a\r\n鍵"},
      {"empty", "", ""},
      {"utf8-mark",
       "\xEF\xBB\xBF"
       "a鍵",
       "a鍵"},
      {"only-a-mark", "\xEF\xBB\xBF", ""},
      {"mark-inside",
       "a\n\xEF\xBB\xBF"
       "b",
       "a\nb"},
      {"utf16le-mark",
       "\xFF\xFE"
       "a\0\r\0\n\0\x75\x93"s,
       "a\r\n鍵"},
      {"utf16be-mark",
       "\xFE\xFF"
       "\0a\0\r\0\n\x93\x75"s,
       "a\r\n鍵"},
      {"utf16le-pair",
       "\xFF\xFE"
       "\x3D\xD8\x00\xDE"s,
       "\U0001F600"},
      {"utf16le-mark-inside",
       "\xFF\xFE"
       "a\0\xFF\xFE"
       "b\0"s,
       "ab"},
      {"utf16le-unmarked-ascii", "a\0:\0"s, "a:"},
      {"utf16be-unmarked-ascii", "\0a\0:"s, "a:"},
      {"utf16le-unmarked-cjk", "a\0\x75\x93"s, std::nullopt},
      {"utf16-odd-length",
       "\xFF\xFE"
       "a\0b"s,
       std::nullopt},
      {"utf16-lone-high",
       "\xFF\xFE"
       "\x3D\xD8"
       "a\0"s,
       std::nullopt},
      {"utf16-lone-low",
       "\xFF\xFE"
       "\x00\xDE"s,
       std::nullopt},
      {"utf16-zero",
       "\xFF\xFE"
       "a\0\0\0"s,
       std::nullopt},
      {"utf32le-mark", "\xFF\xFE\0\0a\0\0\0"s, std::nullopt},
      {"zero-byte", "ab\0c"s, std::nullopt},
      {"latin1", "caf\xE9", std::nullopt},
      {"gbk", "\xC4\xE3\xBA\xC3", std::nullopt},  // 你好 in the Chinese ANSI code page
      {"overlong", "\xC0\xAF", std::nullopt},
      {"surrogate-in-utf8", "\xED\xA0\x80", std::nullopt},
      {"cut-sequence", "a\xE9\x8D", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUserText(c.bytes), c.want) << c.name;
}
