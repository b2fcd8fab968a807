// Appending on a full disk, played by a limit on the size of the files a forked child writes:
// appends of several tasks at once land whole or not at all, and none cuts another's.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forked.hpp"
#include "platform/platform.hpp"
#include "test_room.hpp"

namespace cairn::platform {
namespace {

TEST(AppendUnderASizeLimit, SeveralTasksLandWholeRecordsOrNoneAndKeepEachOthers) {
  constexpr int tasks = 4, records = 60;
  constexpr rlim_t limit = 9'000;  // about half of what they append, in no record's boundary
  const std::string file = testing::freshDir("append-limit") + "/cairnrig-log.txt";
  // A record of task t, number i: distinct lengths, so that the limit cuts through some.
  auto record = [](int t, int i) {
    return std::to_string(t) + ":" + std::to_string(i) + ":" +
           std::string(static_cast<std::size_t>(40 + 17 * t + i % 7), 'x') + "\n";
  };

  auto report = testing::runForked([&] {
    nlohmann::json landed = nlohmann::json::array();
    if (!testing::limitFileSize(limit)) return landed.dump();
    std::vector<std::vector<int>> mine(tasks);
    std::vector<std::thread> writers;
    writers.reserve(tasks);
    for (int t = 0; t < tasks; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < records; ++i)
          if (appendFile(file, record(t, i), 0644)) mine[static_cast<std::size_t>(t)].push_back(i);
      });
    for (auto& w : writers) w.join();
    for (int t = 0; t < tasks; ++t)
      for (int i : mine[static_cast<std::size_t>(t)]) landed.push_back(record(t, i));
    return landed.dump();
  });
  ASSERT_TRUE(report);
  const auto landed = nlohmann::json::parse(*report);
  ASSERT_FALSE(landed.empty()) << "the size limit could not be set";
  ASSERT_LT(landed.size(), std::size_t{tasks} * records) << "no append met the limit";

  const std::string text = readFile(file).value_or("");
  EXPECT_LE(text.size(), limit);
  ASSERT_TRUE(text.ends_with("\n"));
  // Every line is a record whole, each once; and every append that reported success is there.
  std::multiset<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    lines.insert(text.substr(at, end - at));
    at = end;
  }
  std::multiset<std::string> want;
  for (const auto& r : landed) want.insert(r.get<std::string>());
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace cairn::platform
