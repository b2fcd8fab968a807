// The watchdog of the cards: a device call that does not return marks its card hung within the
// call's limit, once, while the other card mines on; a card that stays hung is told once; a call
// that returns after all unmarks its card.

#include "mining/watchdog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/messages_zh.hpp"
#include "hanging_device.hpp"
#include "table_text.hpp"
#include "worker_rig.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

TEST(Watchdog, EachStepHasItsLimit) {
  const StepLimits limits;
  const auto search = [](std::optional<std::chrono::nanoseconds> expected) {
    return StepUnderWay{DeviceStep::search, {}, expected};
  };
  struct Case {
    const char* name;
    StepUnderWay call;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"opening", {DeviceStep::open, {}, {}}, 5min},
      {"self-test", {DeviceStep::selfTest, {}, {}}, 30min},
      {"table build", {DeviceStep::buildTable, {}, {}}, 15min},
      {"a batch of unknown length", search(std::nullopt), 30s},
      {"a tuned batch: the floor", search(250ms), 30s},
      {"a long batch: twenty times it", search(4s), 80s},
  };
  for (const auto& c : cases) EXPECT_EQ(stepLimit(limits, c.call), c.want) << c.name;
}

GpuDevice card(const char* name) {
  GpuDevice d;
  d.name = name;
  return d;
}

std::int64_t count(const std::vector<std::string>& lines, std::string_view piece) {
  return std::ranges::count_if(lines,
                               [&](const std::string& l) { return l.find(piece) != std::string::npos; });
}

TEST(Watchdog, AHungCardIsMarkedWithinItsLimitAndTheOtherMinesOn) {
  HangingDevice device;
  WorkerRig rig("watchdog", device);
  rig.workers.add(card("A"));
  rig.workers.add(card("B"));
  rig.session.switchWallet(walletLoaded);
  rig.session.setRunning(true);
  ASSERT_TRUE(rig.mining.publishJob(std::make_shared<const Job>(Job{5, {}, 0, walletLoaded})));
  std::vector<std::int64_t> told;
  WatchdogEnv env{.workers = rig.workers, .log = rig.room.log, .clock = rig.clock, .onStaysHung = {}};
  env.onStaysHung = [&](std::int64_t id) { told.push_back(id); };
  std::vector<std::jthread> tasks = startWorkers(rig.env);
  device.waitInside();

  // A batch of this card is expected to take 65 µs: its limit is the floor of 30 s. The clock
  // moves only when the test moves it (card 1 mines at full duty and never naps), a second of it
  // for every 5 ms of the machine's, so that card 1's batches, which return at once, stay
  // far inside their limit.
  const auto round = [&] {
    std::this_thread::sleep_for(5ms);
    rig.clock.advance(1s);
    return watchRound(env);
  };
  int rounds = 0;
  while (rounds < 40 && !rig.workers.views()[0].hung) {
    (void)round();
    ++rounds;
  }
  EXPECT_EQ(rounds, 30) << "the mark came too early or past the limit and one round";
  const auto marked = rig.workers.views();
  EXPECT_TRUE(marked[0].hung);
  EXPECT_EQ(marked[0].status, fmt::format(zh::statusHung, zh::stepSearch));
  EXPECT_FALSE(marked[1].hung);

  // The other card goes on mining.
  const std::uint64_t before = rig.mining.hashCount();
  for (int i = 0; i < 2000 && rig.mining.hashCount() < before + 10 * (1u << 16); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_GE(rig.mining.hashCount(), before + 10 * (1u << 16)) << "card 1 stopped mining";
  EXPECT_EQ(rig.workers.views()[1].status, zh::statusMining);

  // Staying hung is told once, two minutes after the mark.
  for (int i = 0; i < 119; ++i) EXPECT_EQ(round(), 1) << "only card 0 is hung";
  EXPECT_TRUE(told.empty());
  (void)round();
  (void)round();
  EXPECT_EQ(told, std::vector<std::int64_t>{0});
  auto lines = rig.logs();
  EXPECT_EQ(count(lines, fmt::format(zh::cardHung, 0, zh::stepSearch, 30)), 1);
  EXPECT_EQ(count(lines, fmt::format(zh::cardStaysHung, 0)), 1);

  // The call returns after all: the card is unmarked and mines again.
  // 30 + 119 + 2 s of the test's clock after the call began, and the machine's own time besides.
  const std::string full = fmt::format(zh::cardAnswersAgain, 0, zh::stepSearch, 151.0);
  const std::string back = full.substr(0, full.find("151"));
  device.release();
  for (int i = 0; i < 2000 && count(lines, back) == 0; ++i) {
    std::this_thread::sleep_for(1ms);
    for (auto& l : rig.logs()) lines.push_back(std::move(l));
  }
  EXPECT_EQ(count(lines, back), 1);
  EXPECT_FALSE(rig.workers.views()[0].hung);
  EXPECT_EQ(watchRound(env), 0);
  tasks.clear();
}

}  // namespace
