#include <gtest/gtest.h>

#include <regex>

#include "app/log.hpp"
#include "platform/platform.hpp"
#include "test_dir.hpp"

using namespace cairn;

TEST(Logf, KeepsTheNewest400LinesWithTimeAndTwoBlanks) {
  {
    std::lock_guard lock(stateMu);
    logLines.clear();
  }
  for (int i = 1; i <= 401; ++i) logf("line %d", i);
  std::lock_guard lock(stateMu);
  ASSERT_EQ(logLines.size(), 400u);
  EXPECT_TRUE(std::regex_match(logLines.front(), std::regex(R"(\d\d:\d\d:\d\d  line 2)"))) << logLines.front();
  EXPECT_TRUE(logLines.back().ends_with("  line 401"));
}

TEST(LogCut, CutsAfter220BytesNotCharacters) {
  EXPECT_EQ(logCut(std::string(220, 'a')), std::string(220, 'a'));
  EXPECT_EQ(logCut(std::string(221, 'a')), std::string(220, 'a') + "…");
  std::string chinese;
  for (int i = 0; i < 80; ++i) chinese += "错";  // 3 bytes each: 240 bytes
  EXPECT_EQ(logCut(chinese).size(), 220u + std::string("…").size());
}

TEST(AppendLog, WritesOneTimestampedLinePerRecordAndRecreatesTheFile) {
  test::TempBaseDir dir;
  appendLog("submit epoch=1 nonce=2 diff=3 tx=0xab status=1 gas=21000");
  std::filesystem::remove(dir.file("cairnrig-log.txt"));
  appendLog("claim epochs=[1 2] tx=0xcd status=1 gas=50000");
  appendLog("withdraw amount=5 tx=0xef status=0 gas=40000");
  auto text = platform::readFile(dir.file("cairnrig-log.txt"));
  ASSERT_TRUE(text);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) )";
  EXPECT_TRUE(std::regex_match(*text, std::regex(stamp + R"(claim epochs=\[1 2\] tx=0xcd status=1 gas=50000\n)" +
                                                 stamp + R"(withdraw amount=5 tx=0xef status=0 gas=40000\n)")))
      << *text;
}

TEST(AppendLog, UsesZForUtcAndTheOffsetElsewhere) {
  const char* saved = std::getenv("TZ");
  std::string keep = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  EXPECT_EQ(rfc3339(1738303509), "2025-01-31T14:05:09+08:00");
  ::setenv("TZ", "EST+5", 1);
  ::tzset();
  EXPECT_EQ(rfc3339(1738303509), "2025-01-31T01:05:09-05:00");
  if (saved) ::setenv("TZ", keep.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}
