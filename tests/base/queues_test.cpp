#include "base/queues.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "held_clock.hpp"
#include "woken.hpp"

using namespace cairn;
using namespace std::chrono_literals;

TEST(WakeSignal, ASecondSignalWhilePendingIsDroppedWithoutBlocking) {
  WakeSignal wake;
  EXPECT_TRUE(wake.signal());
  EXPECT_FALSE(wake.signal());
  EXPECT_TRUE(cairn::testing::woken(wake));
  EXPECT_FALSE(cairn::testing::woken(wake)) << "the dropped signal must not be delivered later";
}

// A signal cuts a wait through the clock short: on a held clock the wait would last forever.
TEST(WakeSignal, WakesAWaitingTask) {
  WakeSignal wake;
  cairn::testing::HeldClock clock;
  std::thread sender([&] {
    // Holds the signal back until the main thread sleeps on the clock, so it has to interrupt a
    // wait already under way.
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
