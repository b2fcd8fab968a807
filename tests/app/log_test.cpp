#include "app/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/messages_zh.hpp"
#include "environment.hpp"
#include "forked.hpp"
#include "platform/platform.hpp"
#include "test_room.hpp"

using namespace cairn;
using cairn::testing::limitFileSize;
using cairn::testing::runForked;
using cairn::testing::setEnv;
using cairn::testing::TestRoom;
using cairn::testing::unsetEnv;
using cairn::testing::withoutTime;

namespace {
/// A folder that does not exist, so nothing can be written in it.
std::string freshDirMissing() {
  return cairn::testing::freshDir("gone") + "/missing";
}

/// The time stamp and blank that begin every record line.
const std::string recordStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) )";

/// The record texts of a file's lines, each line checked to be a whole record; "" for a line
/// that is not one.
std::vector<std::string> recordTexts(const std::string& file) {
  std::vector<std::string> out;
  const std::regex whole(recordStamp + "(.*)");
  std::smatch m;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find('\n', at);
    const std::string line = file.substr(at, end - at);
    out.push_back(end != std::string::npos && std::regex_match(line, m, whole) ? m[2].str() : "");
    at = end == std::string::npos ? file.size() : end + 1;
  }
  return out;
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
  std::filesystem::remove(room.file("cairnrig-log.txt"));
  room.log.appendLog("claim epochs=[1 2] tx=0xcd status=1 gas=50000");
  room.log.appendLog("withdraw amount=5 tx=0xef status=0 gas=40000");
  auto text = platform::readFile(room.file("cairnrig-log.txt"));
  ASSERT_TRUE(text);
  EXPECT_EQ(recordTexts(*text), (std::vector<std::string>{"claim epochs=[1 2] tx=0xcd status=1 gas=50000",
                                                          "withdraw amount=5 tx=0xef status=0 gas=40000"}))
      << *text;
}

// A full disk, played by a limit on the size of the files the process writes: a record lands
// whole or not at all, and the warning stays while records fail and goes with the first that
// lands again, in the same file or in a new one.
TEST(AppendLog, AFullDiskLeavesWholeRecordsAndAWarningUntilOneLandsAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string& recordFile)> makeRoom;
  } cases[] = {
      {"the limit raised again", [](const std::string&) { (void)limitFileSize(std::nullopt); }},
      {"the full file moved away",
       [](const std::string& file) { (void)platform::renameFile(file, file + ".full"); }},
  };
  errno = EFBIG;
  const std::string tooLarge = platform::lastErrorText();
  auto text = [](int i) {
    return fmt::format("submit epoch=1 nonce={} diff=3 tx=0x{:a>64} status=1 gas=21000", i, "");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoom room("append-full");
    const std::string file = room.file("cairnrig-log.txt");
    auto report = runForked([&] {
      nlohmann::json r;
      // Room for three records and part of the fourth.
      if (!limitFileSize(500)) return r.dump();
      int landed = 0;
      for (; landed < 20 && room.log.recordErr().empty(); ++landed) room.log.appendLog(text(landed));
      r["landed"] = --landed;
      room.log.appendLog(text(landed + 1));
      r["warningWhileFull"] = room.log.recordErr();
      c.makeRoom(file);
      room.log.appendLog("after");
      r["warningAfter"] = room.log.recordErr();
      r["logs"] = nlohmann::json::array();
      for (const auto& line : room.takeLogs()) r["logs"].push_back(withoutTime(line));
      return r.dump();
    });
    ASSERT_TRUE(report);
    const auto r = nlohmann::json::parse(*report);
    ASSERT_TRUE(r.contains("landed")) << "the size limit could not be set";
    const int landed = r["landed"];
    ASSERT_GT(landed, 0);
    ASSERT_LT(landed, 19);
    EXPECT_EQ(r["warningWhileFull"], fmt::format(zh::recordFileUnwritable, tooLarge));
    EXPECT_EQ(r["warningAfter"], "");
    const std::string failed = fmt::format(zh::fileWriteFailed, file, tooLarge);
    EXPECT_EQ(r["logs"], nlohmann::json::array({failed, failed}));

    std::vector<std::string> want;
    want.reserve(static_cast<std::size_t>(landed) + 1);
    for (int i = 0; i < landed; ++i) want.push_back(text(i));
    want.emplace_back("after");
    std::vector<std::string> got;
    for (const auto& name : {file + ".full", file}) {
      for (auto& t : recordTexts(platform::readFile(name).value_or(""))) got.push_back(std::move(t));
    }
    EXPECT_EQ(got, want);
  }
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
  const auto saved = platform::envVar("TZ");
  setEnv("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  setEnv("TZ", "CST-8");
  ::tzset();
  EXPECT_EQ(rfc3339(1738303509), "2025-01-31T14:05:09+08:00");
  setEnv("TZ", "EST+5");
  ::tzset();
  EXPECT_EQ(rfc3339(1738303509), "2025-01-31T01:05:09-05:00");
  if (saved) {
    setEnv("TZ", saved->c_str());
  } else {
    unsetEnv("TZ");
  }
  ::tzset();
}
