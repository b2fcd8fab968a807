// The file, environment, clock and executable calls of the platform layer, the same cases on
// every system; the Windows program runs them under Wine, in a folder with a Chinese name.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "environment.hpp"
#include "platform/platform.hpp"
#include "test_room.hpp"

namespace cairn::platform {
namespace {

namespace fs = std::filesystem;
using testing::setEnv;
using testing::unsetEnv;

void resetZone() {
#ifdef _WIN32
  _tzset();
#else
  ::tzset();
#endif
}

/// A user folder as on a Chinese Windows: non-ASCII characters and a blank in the name.
class Files : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }

  /// A path in the folder as the program forms it: UTF-8 text.
  [[nodiscard]] std::string file(const std::string& name) const {
    auto text = (dir_ / fs::u8path(name)).u8string();
    return {text.begin(), text.end()};
  }

  const fs::path dir_ = fs::u8path(testing::freshDir("用户 文件"));
};

TEST_F(Files, WriteReadAppendRenameRemove) {
  const std::string keys = file("钱包 keys.dat"), tmp = file("钱包 keys.dat.tmp");
  EXPECT_EQ(readFile(keys), std::nullopt);

  const std::string binary("\x00\r\n\xff\x1a end", 9);  // no text-mode translation on the way
  ASSERT_TRUE(writeFile(tmp, binary, 0600));
  EXPECT_EQ(readFile(tmp), binary);
  ASSERT_TRUE(writeFile(tmp, "shorter", 0600));
  EXPECT_EQ(readFile(tmp), "shorter");

  ASSERT_TRUE(writeFile(keys, "old key", 0600));
  ASSERT_TRUE(renameFile(tmp, keys));  // replaces the existing file
  EXPECT_EQ(readFile(keys), "shorter");
  EXPECT_EQ(readFile(tmp), std::nullopt);

  const std::string log = file("cairnrig-log.txt");
  ASSERT_TRUE(appendFile(log, "一\n", 0644));
  ASSERT_TRUE(appendFile(log, "二\r\n", 0644));
  EXPECT_EQ(readFile(log), "一\n二\r\n");
  // A file an older program left ending inside a line: the next bytes start a line of their own.
  ASSERT_TRUE(writeFile(log, "2027-01", 0644));
  ASSERT_TRUE(appendFile(log, "三\n", 0644));
  ASSERT_TRUE(appendFile(log, "四\n", 0644));
  EXPECT_EQ(readFile(log), "2027-01\n三\n四\n");

  EXPECT_TRUE(removeFile(keys));
  EXPECT_FALSE(fs::exists(dir_ / fs::u8path("钱包 keys.dat")));
  EXPECT_TRUE(removeFile(keys));  // already gone
}

TEST_F(Files, FailuresAreReported) {
  const std::string missingDir = file("没有这个文件夹") + "/x";
  EXPECT_FALSE(writeFile(missingDir, "x", 0600));
  EXPECT_FALSE(appendFile(missingDir, "x", 0600));
  EXPECT_FALSE(renameFile(file("not there"), file("target")));
  fs::create_directory(dir_ / "a folder");
  EXPECT_EQ(readFile(file("a folder")), std::nullopt);
  EXPECT_FALSE(writeFile(file("a folder"), "x", 0600));
}

TEST_F(Files, ReplaceIsWholeOrNothing) {
  const std::string config = file("设置 config.json");
  ASSERT_TRUE(writeFile(config, "old content, longer than the new", 0644));
  ASSERT_TRUE(replaceFile(config, "new", 0644));
  EXPECT_EQ(readFile(config), "new");
  EXPECT_EQ(readFile(config + ".tmp"), std::nullopt);

  // A folder in the file's place cannot be renamed over: the failure names the step and leaves
  // no temporary file behind.
  fs::create_directory(dir_ / fs::u8path("占用"));
  auto failed = replaceFile(file("占用"), "x", 0644);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().operation.starts_with("rename ")) << failed.error().operation;
  EXPECT_FALSE(failed.error().reason.empty());
  EXPECT_EQ(readFile(file("占用") + ".tmp"), std::nullopt);
  EXPECT_FALSE(replaceFile(file("没有这个文件夹") + "/x", "x", 0644));
}

// The log is appended to from several tasks at once: every record lands whole.
TEST_F(Files, AppendsFromSeveralTasksAllLand) {
  const std::string log = file("cairnrig-log.txt");
  constexpr int tasks = 4, records = 200;
  std::vector<std::thread> writers;
  writers.reserve(tasks);
  std::atomic<int> failures{0};
  for (int t = 0; t < tasks; ++t)
    writers.emplace_back([&, t] {
      const std::string record = std::string(100, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < records; ++i)
        if (!appendFile(log, record, 0644)) ++failures;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  auto text = readFile(log);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), std::size_t{tasks} * records * 101);
  for (std::size_t at = 0; at < text->size(); at += 101)
    ASSERT_EQ(text->substr(at, 101), std::string(100, (*text)[at]) + "\n") << "record at " << at;
}

TEST(Environment, ReadsUnicodeValuesAndTellsUnsetApart) {
  setEnv("CAIRN_PLATFORM_TEST", "C:\\Users\\张三\\挖矿");
  EXPECT_EQ(envVar("CAIRN_PLATFORM_TEST"), "C:\\Users\\张三\\挖矿");
  unsetEnv("CAIRN_PLATFORM_TEST");
  EXPECT_EQ(envVar("CAIRN_PLATFORM_TEST"), std::nullopt);
}

TEST(Executable, DirectoryHoldsTheRunningProgram) {
  auto dir = executableDir();
  ASSERT_TRUE(dir.has_value());
  bool found = false;
  for (const auto& entry : fs::directory_iterator(fs::u8path(*dir)))
    found = found || entry.path().stem() == "platform_tests";
  EXPECT_TRUE(found) << *dir;
}

TEST(Clock, LocalTimeFollowsTheZone) {
  struct Case {
    const char* zone;
    std::time_t t;
    LocalTime want;
  } cases[] = {
      {"UTC0", 0, {1970, 1, 1, 0, 0, 0, 0}},
      {"CST-8", 1'700'000'000, {2023, 11, 15, 6, 13, 20, 8L * 3600}},
      {"EST5", 1'700'000'000, {2023, 11, 14, 17, 13, 20, -5L * 3600}},
  };
  const auto saved = envVar("TZ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    setEnv("TZ", c.zone);
    resetZone();
    auto lt = localTime(c.t);
    EXPECT_EQ((std::array{lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second}),
              (std::array{c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second}));
    EXPECT_EQ(lt.utcOffsetSeconds, c.want.utcOffsetSeconds);
  }
  if (saved) {
    setEnv("TZ", saved->c_str());
  } else {
    unsetEnv("TZ");
  }
  resetZone();
}

}  // namespace
}  // namespace cairn::platform
