#include <gtest/gtest.h>

#include <thread>

#include "app/state.hpp"

using namespace cairn;
using namespace std::chrono_literals;

TEST(Constants, JobDomainIsTheKeccakOfTheTag) {
  // keccak256("Lodestake.v2.job"), independently of the program's constant table.
  const char tag[] = "Lodestake.v2.job";
  EXPECT_EQ(jobDomain, keccak({reinterpret_cast<const std::uint8_t*>(tag), 16}));
  EXPECT_EQ(toHex(keccak({})), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(maxTarget + 1, maxDifficulty * maxDifficulty);
}

TEST(TestDifficulty, ParsesOnlyDecimalIntegers) {
  struct Case {
    std::optional<std::string> text;
    OptBig want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"1000", mpz_class(1000)},
      {"+7", mpz_class(7)},
      {"-3", mpz_class(-3)},
      {"340282366920938463463374607431768211457", mpz_class("340282366920938463463374607431768211457")},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {" 5", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTestDifficulty(c.text), c.want) << c.text.value_or("(unset)");
}

TEST(WakeSignal, ASecondSignalWhilePendingIsDroppedWithoutBlocking) {
  WakeSignal wake;
  EXPECT_TRUE(wake.signal());
  EXPECT_FALSE(wake.signal());
  EXPECT_TRUE(wake.waitFor(0ms));
  EXPECT_FALSE(wake.waitFor(10ms)) << "the dropped signal must not be delivered later";
}

TEST(WakeSignal, WakesAWaitingTask) {
  WakeSignal wake;
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    wake.signal();
  });
  EXPECT_TRUE(wake.waitFor(10s));
  sender.join();
}

TEST(BoundedQueue, DropsNewItemsWhenFullAndKeepsOrder) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.offer(1));
  EXPECT_TRUE(q.offer(2));
  EXPECT_FALSE(q.offer(3));
  EXPECT_EQ(q.take(), 1);
  EXPECT_TRUE(q.offer(4));
  EXPECT_EQ(q.take(), 2);
  EXPECT_EQ(q.take(), 4);
}

TEST(StopAll, SwitchesMiningOffAndLogsEveryTime) {
  {
    std::lock_guard lock(stateMu);
    running = true;
    logLines.clear();
  }
  stopAll("你点了停止");
  stopAll("你点了停止");
  std::lock_guard lock(stateMu);
  EXPECT_FALSE(running);
  ASSERT_EQ(logLines.size(), 2u);
  EXPECT_TRUE(logLines[1].ends_with("  已停止挖矿：你点了停止"));
}
