// The checks that hold a GPU to the processor reference, on the PoCL processor device.
#include <gtest/gtest.h>

#include <mutex>

#include "device.hpp"
#include "mining/worker.hpp"
#include "pow/pow.hpp"
#include "test_room.hpp"

using namespace cairn;

namespace {

class Checks : public devtest::OpenDevice {
 protected:
  cairn::testing::TestRoom room{"checks"};
  worker w;
  std::string lastLogLine() {
    auto lines = room.log.logLines();
    return lines.empty() ? "" : lines.back();
  }
  void openWorker() {
    openWith(65536);
    w.id = 3;
    w.g = std::move(g);
    w.name = g.name;
    g = gpu{};  // the worker owns the session now
  }
  void TearDown() override { close(w.g); }
};

TEST_F(Checks, SelfTestPassesSevenVectorsAndSizesTheSessionForTheChain) {
  openWorker();
  auto s = startupSelfTest(w, 100'003, room.log);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_TRUE(lastLogLine().ends_with("显卡 3 自检：7 个官方测试向量全部与 CPU 参考一致")) << lastLogLine();
  EXPECT_EQ(w.g.tableSize, 100'003u);
  EXPECT_EQ(w.g.height, -1);
}

TEST_F(Checks, SelfTestOnTooLittleMemoryIsAHardError) {
  openWorker();
  w.g.mem = 560ull << 20;  // below the ~569 MiB that the 2^24 vector group needs
  auto s = startupSelfTest(w, 65536, room.log);
  ASSERT_FALSE(s);
  EXPECT_TRUE(isHard(s.error()));
  EXPECT_TRUE(s.error().text.starts_with("显存不够：挖矿表需要 0.50 GB，这张卡只有 0.55 GB"))
      << s.error().text;
}

struct EpochCase {
  std::uint32_t n;
  std::uint32_t builtHeight;
  std::uint32_t checkedHeight;
  const char* error;  // null when the check passes
};

TEST_F(Checks, EpochCheckComparesTheTableWithTheReference) {
  const EpochCase cases[] = {
      {1, 7, 7, nullptr},  // every sampled index is 0
      {1'000'003, 7, 7, nullptr},
      {1'000'003, 7, 8,
       "表元素 0 与 CPU 参考不一致"},  // a table of another height: the first element differs
  };
  openWorker();
  for (const auto& c : cases) {
    ASSERT_TRUE(resize(w.g, c.n));
    ASSERT_TRUE(buildTable(w.g, c.builtHeight));
    auto s = epochCheck(w, c.checkedHeight);
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << s.error().text;
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text, c.error);
      EXPECT_TRUE(isSelfTest(s.error()));
    }
  }
}

TEST(SetFatal, MarksTheWorkerAndLogsWhy) {
  cairn::testing::TestRoom room("fatal");
  worker w;
  w.id = 1;
  w.name = "Card A";
  w.status = "挖矿中";
  setFatal(w, "测试向量 prime-table 不一致", room.log);
  {
    std::lock_guard lock(w.mu);
    EXPECT_EQ(w.fatal, "测试向量 prime-table 不一致");
    EXPECT_EQ(w.status, "已停止（结果不可信）");
  }
  auto lines = room.log.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& lastLogLine = lines.back();
  EXPECT_TRUE(
      lastLogLine.ends_with("❌ 显卡 1（Card A）计算结果与 CPU 参考不一致：测试向量 prime-table "
                            "不一致。这张卡已停止挖矿，不会提交任何结果。请更新显卡驱动后重启程序。"))
      << lastLogLine;
}

}  // namespace
