/*
 * Checks the log's two outputs, the bounded list of lines in memory and the record file on disk,
 * together with the helpers that shorten messages and format times. Tests that need files work in
 * a folder of their own, except the one that points the log at a missing folder to force a write
 * error. The time zone test changes TZ for the whole process and puts it back at the end.
 */
#include "app/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/messages_zh.hpp"
#include "platform/platform.hpp"
#include "test_room.hpp"

using namespace cairn;
using cairn::testing::TestRoom;

namespace {
/// A folder that does not exist, so nothing can be written in it.
std::string freshDirMissing() {
  return cairn::testing::freshDir("gone") + "/missing";
}
}  // namespace

TEST(Logf, KeepsTheNewest400LinesWithTimeAndTwoBlanks) {
  TestRoom room("logf");
  for (int i = 1; i <= 401; ++i) room.log.logf("line {}", i);
  auto logLines = room.log.logLines();
  ASSERT_EQ(logLines.size(), 400u);
  EXPECT_TRUE(std::regex_match(logLines.front(), std::regex(R"(\d\d:\d\d:\d\d  line 2)")))
      << logLines.front();
  EXPECT_TRUE(logLines.back().ends_with("  line 401"));
}

TEST(LogCut, CutsAfter220BytesNotCharacters) {
  EXPECT_EQ(logCut(std::string(220, 'a')), std::string(220, 'a'));
  EXPECT_EQ(logCut(std::string(221, 'a')), std::string(220, 'a') + "…");
}

TEST(LogCut, NeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t keptBytes;
  };
  std::string chinese;
  for (int i = 0; i < 80; ++i) chinese += "错";  // 3 bytes each: 240 bytes; byte 220 is inside the 74th
  // Without a prefix, 73 characters fill 219 bytes. One leading byte gives 1 + 73 × 3 = 220, an
  // exact fit; two leave room for only 72 characters, 2 + 72 × 3 = 218.
  const Case cases[] = {
      {chinese, 219},
      {"a" + chinese, 220},  // the cut falls on a character boundary
      {"ab" + chinese, 218},
  };
  for (const auto& c : cases) {
    std::string cut = logCut(c.text);
    ASSERT_TRUE(cut.ends_with("…"));
    EXPECT_EQ(cut.size() - std::string("…").size(), c.keptBytes);
    EXPECT_TRUE(c.text.starts_with(cut.substr(0, c.keptBytes)));
    // Valid UTF-8 throughout: the JSON writer of the state document refuses anything else.
    EXPECT_NO_THROW((void)nlohmann::json(cut).dump());
  }
}

TEST(AppendLog, WritesOneTimestampedLinePerRecordAndRecreatesTheFile) {
  TestRoom room("append");
  room.log.appendLog("submit epoch=1 nonce=2 diff=3 tx=0xab status=1 gas=21000");
  // The pattern below must match the whole file, so it holds only if the first record went with
  // the deleted file and both later ones reached a new one.
  std::filesystem::remove(room.file("cairnrig-log.txt"));
  room.log.appendLog("claim epochs=[1 2] tx=0xcd status=1 gas=50000");
  room.log.appendLog("withdraw amount=5 tx=0xef status=0 gas=40000");
  auto text = platform::readFile(room.file("cairnrig-log.txt"));
  ASSERT_TRUE(text);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) )";
  EXPECT_TRUE(
      std::regex_match(*text, std::regex(stamp + R"(claim epochs=\[1 2\] tx=0xcd status=1 gas=50000\n)" +
                                         stamp + R"(withdraw amount=5 tx=0xef status=0 gas=40000\n)")))
      << *text;
}

TEST(AppendLog, AFailedWriteIsLogged) {
  Files nowhere{freshDirMissing()};
  Log log(nowhere);
  log.appendLog("submit epoch=1");
  auto lines = log.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(fmt::format(zh::fileWriteFailed, nowhere.path("cairnrig-log.txt"), "")),
            std::string::npos)
      << lines[0];
}

TEST(AppendLog, UsesZForUtcAndTheOffsetElsewhere) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  // POSIX TZ offsets count westward, so CST-8 is UTC+08:00 and EST+5 is UTC-05:00. The instant is
  // 06:05:09 UTC, hence 14:05:09 here and 01:05:09 below.
  EXPECT_EQ(rfc3339(1738303509), "2025-01-31T14:05:09+08:00");
  ::setenv("TZ", "EST+5", 1);
  ::tzset();
  EXPECT_EQ(rfc3339(1738303509), "2025-01-31T01:05:09-05:00");
  // An unset TZ differs from an empty one, so it is unset again rather than set to the empty copy.
  if (saved)
    ::setenv("TZ", keep.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
