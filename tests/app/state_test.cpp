#include <gtest/gtest.h>

#include <thread>

#include "app/constants.hpp"
#include "app/queues.hpp"
#include "app/session.hpp"
#include "held_clock.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace std::chrono_literals;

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
  EXPECT_TRUE(wake.take());
  EXPECT_FALSE(wake.take()) << "the dropped signal must not be delivered later";
}

// A signal cuts a wait through the clock short: on a held clock the wait would last forever.
TEST(WakeSignal, WakesAWaitingTask) {
  WakeSignal wake;
  cairn::testing::HeldClock clock;
  std::thread sender([&] {
    clock.waitForSleeps(1);
    wake.signal();
  });
  EXPECT_TRUE(wake.waitFor(clock, 10s, {}));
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
  cairn::testing::TestRoom room("stop");
  Session session;
  session.setRunning(true);
  stopAll(session, room.log, "你点了停止");
  stopAll(session, room.log, "你点了停止");
  EXPECT_FALSE(session.running());
  auto lines = room.takeLogs();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("  已停止挖矿：你点了停止"));
}

TEST(WalletSwitch, SetsTheWalletBeforeEveryListenerRunsInOrder) {
  Session session;
  std::vector<std::string> heard;
  auto shown = [](const std::optional<WalletId>& w) {
    return w ? w->address.text() + "/" + std::to_string(w->generation) : std::string("none");
  };
  session.onWalletSwitch([&](const std::optional<WalletId>& w) {
    heard.push_back("a:" + shown(w) + ":" + shown(session.wallet()));
  });
  session.onWalletSwitch([&](const std::optional<WalletId>& w) { heard.push_back("b:" + shown(w)); });
  constexpr Address abc = "0x0000000000000000000000000000000000000abc"_address;
  session.switchWallet(WalletId{abc, 7});
  session.switchWallet(std::nullopt);
  const std::string t = abc.text() + "/7";
  EXPECT_EQ(heard, (std::vector<std::string>{"a:" + t + ":" + t, "b:" + t, "a:none:none", "b:none"}));
}
