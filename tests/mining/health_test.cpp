// The temperature limit, the stop and the sensor task, with stand-in sources: the duty lowered
// step by step above the limit and raised again once the card has cooled; the card stopped above
// the stop limit and started 10 °C below; each change logged once; both limits held against the
// hottest of the card's temperatures; a read that hangs leaves the figures stale without holding
// up the other cards.

#include "mining/health.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <latch>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "fast_clock.hpp"
#include "test_room.hpp"

namespace cairn {
namespace {

using enum ThermalStep::Change;

// One row of the table for thermalStep: the duty cap before the step, the temperature read (absent
// when unknown), the limit, and the cap and change expected back. The step is a pure function of
// the three inputs, so each row stands alone and the monitor's sequence of steps is tested
// separately below.
struct StepCase {
  std::string name;
  std::int64_t cap;
  std::optional<double> temp;
  std::int64_t limit;
  ThermalStep want;
};

class Thermal : public ::testing::TestWithParam<StepCase> {};

// The cap and the change are compared apart because they can disagree: a step may move the cap and
// still report none, as 90 to 80 does, and that silence is what keeps the log to one line per
// episode.
TEST_P(Thermal, OneStep) {
  const auto& c = GetParam();
  const ThermalStep got = thermalStep(c.cap, c.temp, c.limit);
  EXPECT_EQ(got.dutyCap, c.want.dutyCap);
  EXPECT_EQ(got.change, c.want.change);
}

// The rows fix the edges of the rule for a limit of 80. Lowering needs a temperature strictly
// above it, so 80.0 holds; raising needs 75.0 or less, so 75.5 holds. Each step is 10 and the cap
// stays within 10 to 100. Only leaving 100 reports lowered and only reaching it again reports
// restored. An unknown temperature holds the cap unless the limit is off, which returns it to 100
// in one step.
INSTANTIATE_TEST_SUITE_P(
    Table, Thermal,
    ::testing::Values(StepCase{"cool-at-full-duty", 100, 60.0, 80, {100, none}},
                      StepCase{"first-step-above", 100, 80.5, 80, {90, lowered}},
                      StepCase{"further-steps-say-nothing", 90, 85.0, 80, {80, none}},
                      StepCase{"never-below-the-least", 10, 99.0, 80, {10, none}},
                      StepCase{"at-the-limit-holds", 50, 80.0, 80, {50, none}},
                      StepCase{"inside-the-hysteresis-holds", 50, 75.5, 80, {50, none}},
                      StepCase{"cooled-raises", 50, 75.0, 80, {60, none}},
                      StepCase{"last-step-restores", 90, 70.0, 80, {100, restored}},
                      StepCase{"unknown-temperature-holds", 50, std::nullopt, 80, {50, none}},
                      StepCase{"limit-off-restores", 40, 99.0, tempLimitOff, {100, restored}},
                      StepCase{"limit-off-at-full-duty", 100, std::nullopt, tempLimitOff, {100, none}}),
    testing::CaseName{});

// The stop's steps, case by case: stopped above the limit, held between the two, started 10 °C
// below or when switched off; an unknown temperature changes nothing.
TEST(HeatStopStep, OneStep) {
  using Stop = HeatStop::Change;
  struct Case {
    const char* name;
    bool stopped;
    std::optional<double> temp;
    std::int64_t stopAt;
    HeatStop want;
  };
  for (const Case& c : {Case{"cool-runs", false, 80.0, 90, {false, Stop::none}},
                        Case{"at-the-limit-runs", false, 90.0, 90, {false, Stop::none}},
                        Case{"above-stops", false, 90.5, 90, {true, Stop::halted}},
                        Case{"still-above-says-nothing", true, 95.0, 90, {true, Stop::none}},
                        Case{"between-the-two-holds", true, 80.5, 90, {true, Stop::none}},
                        Case{"ten-below-starts", true, 80.0, 90, {false, Stop::resumed}},
                        Case{"unknown-holds-stopped", true, std::nullopt, 90, {true, Stop::none}},
                        Case{"unknown-holds-running", false, std::nullopt, 90, {false, Stop::none}},
                        Case{"off-starts", true, 99.0, tempStopOff, {false, Stop::resumed}},
                        Case{"off-runs", false, 120.0, tempStopOff, {false, Stop::none}}}) {
    const HeatStop got = heatStopStep(c.stopped, c.temp, c.stopAt);
    EXPECT_EQ(got.stopped, c.want.stopped) << c.name;
    EXPECT_EQ(got.change, c.want.change) << c.name;
  }
}

/// A card whose readings come from a script, one per read; a read may be made to hang until
/// released.
class ScriptedCard : public CardSensors {
 public:
  /// Readings that give only the GPU's temperature beside a fixed power and fan.
  explicit ScriptedCard(const std::deque<double>& temps) {
    for (double t : temps) readings_.push_back({t, 150, 50});
  }
  explicit ScriptedCard(std::deque<SensorReading> readings) : readings_(std::move(readings)) {}
  Result<SensorReading> read() override {
    if (hang) release.wait();
    if (readings_.empty()) return fail("no more", SensorFailure::noReading);
    SensorReading r = readings_.front();
    readings_.pop_front();
    return r;
  }
  std::atomic<bool> hang{false};
  std::latch release{1};

 private:
  std::deque<SensorReading> readings_;
};

/// Hands out the scripted cards by bus number; serves NVIDIA's cards only.
class ScriptedSource : public SensorSource {
 public:
  std::string_view name() const override { return "script"; }
  bool serves(std::uint32_t vendor) const override { return vendor == pciVendorNvidia; }
  std::unique_ptr<CardSensors> card(std::uint32_t, const std::optional<PciAddress>& pci) override {
    // A card without an address, or on a bus with no script, gets no sensors. Only the bus is
    // compared; the rest of the address plays no part.
    if (!pci || !cards.contains(pci->bus)) return nullptr;
    // Extracting the entry passes ownership to the caller and removes the pointer from the map, so
    // a second request for the same bus finds nothing.
    return std::unique_ptr<CardSensors>(cards.extract(pci->bus).mapped());
  }
  std::map<std::uint32_t, CardSensors*> cards;  // owned here until handed out
};

class Health : public ::testing::Test {
 protected:
  // Tests keep the returned reference while adding further cards, so the list must not move its
  // workers. The order of the calls gives the card numbers expected in the log lines, starting at
  // 0.
  Worker& addCard(std::uint32_t vendor, std::optional<PciAddress> pci) {
    GpuDevice g;
    g.name = "card";
    g.vendorId = vendor;
    g.pci = pci;
    return workers_.add(std::move(g));
  }
  std::int64_t capOf(Worker& w) {
    return w.locked([](const WorkerShared& s) { return s.dutyCap; });
  }

  // The order of these members matters: the settings are built from the room, and the environment
  // from everything above it.
  testing::TestRoom room_{"health"};
  SettingsStore settings_{room_.files, room_.log};
  WorkerList workers_;
  testing::FastClock clock_;
  HealthEnv env_{
      settings_, room_.log, workers_, clock_, std::chrono::milliseconds(10), std::chrono::milliseconds(100)};
};

TEST_F(Health, TheLimitLowersAndRaisesTheDutyLoggingEachChangeOnce) {
  settings_.apply({.tempLimitC = 80});
  Worker& hot = addCard(pciVendorNvidia, PciAddress{0, 1, 0, 0});
  auto source = std::make_unique<ScriptedSource>();
  source->cards[1] = new ScriptedCard({79, 82, 84, 83, 78, 74, 70, 69, 60});
  std::vector<std::unique_ptr<SensorSource>> sources;
  sources.push_back(std::move(source));
  HealthMonitor monitor(env_, std::move(sources), {});
  ASSERT_TRUE(monitor.watching());
  std::vector<std::int64_t> caps;
  for (int i = 0; i < 9; ++i) {
    monitor.round();
    caps.push_back(capOf(hot));
  }
  EXPECT_EQ(caps, (std::vector<std::int64_t>{100, 90, 80, 70, 70, 80, 90, 100, 100}));
  auto logs = room_.takeLogs();
  ASSERT_EQ(logs.size(), 3u) << ::testing::PrintToString(logs);
  EXPECT_EQ(testing::withoutTime(logs[0]), fmt::format(zh::sensorsFrom, 0, "script"));
  EXPECT_EQ(testing::withoutTime(logs[1]), fmt::format(zh::tooHotLowered, 0, 82.0, 80));
  EXPECT_EQ(testing::withoutTime(logs[2]), fmt::format(zh::cooledRestored, 0, 69.0));
  EXPECT_EQ(hot.locked([](const WorkerShared& s) { return s.sensors.powerW; }), 150);
}

// The stop holds the card with the memory sensor by its memory, the hotter part; the card without
// one is held by its GPU's temperature. Stopped above the limit, still stopped between the two,
// started at 10 °C below, and started at once when the stop is switched off.
TEST_F(Health, TheStopHaltsHoldsAndStartsByTheHottestTemperature) {
  settings_.apply({.tempStopC = 90});
  Worker& withMemory = addCard(pciVendorNvidia, PciAddress{0, 1, 0, 0});
  Worker& coreOnly = addCard(pciVendorNvidia, PciAddress{0, 2, 0, 0});
  const auto mem = [](double memC) { return SensorReading{70, 200, 60, memC}; };
  auto source = std::make_unique<ScriptedSource>();
  source->cards[1] =
      new ScriptedCard(std::deque{mem(85), mem(92), mem(88), mem(80.5), mem(80), mem(95), mem(96)});
  source->cards[2] = new ScriptedCard({85, 89, 90, 84, 80, 86, 87});
  std::vector<std::unique_ptr<SensorSource>> sources;
  sources.push_back(std::move(source));
  HealthMonitor monitor(env_, std::move(sources), {});
  const auto stopped = [](Worker& w) {
    return w.locked([](const WorkerShared& s) { return s.heatStopped; });
  };
  std::vector<bool> memory, core;
  for (int i = 0; i < 7; ++i) {
    if (i == 6) settings_.apply({.tempStopC = tempStopOff});
    monitor.round();
    memory.push_back(stopped(withMemory));
    core.push_back(stopped(coreOnly));
  }
  EXPECT_EQ(memory, (std::vector<bool>{false, true, true, true, false, true, false}));
  EXPECT_EQ(core, (std::vector<bool>(7, false))) << "its GPU never went above 90 °C";
  EXPECT_EQ(withMemory.locked([](const WorkerShared& s) { return s.sensors.memTempC; }), 96);
  EXPECT_EQ(coreOnly.locked([](const WorkerShared& s) { return s.sensors.memTempC; }), std::nullopt);
  EXPECT_EQ(withMemory.locked([](const WorkerShared& s) { return s.dutyCap; }), fullDuty)
      << "the limit is off";
  auto logs = room_.takeLogs();
  ASSERT_EQ(logs.size(), 6u) << ::testing::PrintToString(logs);
  EXPECT_EQ(testing::withoutTime(logs[2]), fmt::format(zh::tooHotStopped, 0, 92.0, 90, 80));
  EXPECT_EQ(testing::withoutTime(logs[3]), fmt::format(zh::cooledStarted, 0, 80.0));
  EXPECT_EQ(testing::withoutTime(logs[4]), fmt::format(zh::tooHotStopped, 0, 95.0, 90, 80));
  EXPECT_EQ(testing::withoutTime(logs[5]), fmt::format(zh::stopOffStarted, 0));
}

// The duty cap, too, follows the hottest temperature: a hotspot above the limit lowers it while
// the GPU's edge reading is well below.
TEST_F(Health, TheLimitFollowsTheHotspot) {
  settings_.apply({.tempLimitC = 80});
  Worker& w = addCard(pciVendorNvidia, PciAddress{0, 1, 0, 0});
  auto source = std::make_unique<ScriptedSource>();
  source->cards[1] = new ScriptedCard(std::deque{SensorReading{65, 200, 60, std::nullopt, 86}});
  std::vector<std::unique_ptr<SensorSource>> sources;
  sources.push_back(std::move(source));
  HealthMonitor monitor(env_, std::move(sources), {});
  monitor.round();
  EXPECT_EQ(w.locked([](const WorkerShared& s) { return s.dutyCap; }), fullDuty - thermalDutyStep);
  auto logs = room_.takeLogs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(testing::withoutTime(logs[1]), fmt::format(zh::tooHotLowered, 0, 86.0, 80));
}

// The task reads once an interval, waiting through the clock, until it is stopped.
TEST_F(Health, TheTaskReadsOnceAnIntervalUntilStopped) {
  settings_.apply({.tempLimitC = 80});
  Worker& hot = addCard(pciVendorNvidia, PciAddress{0, 1, 0, 0});
  auto source = std::make_unique<ScriptedSource>();
  source->cards[1] = new ScriptedCard({79, 82, 84, 83});
  std::vector<std::unique_ptr<SensorSource>> sources;
  sources.push_back(std::move(source));
  std::stop_source stop;
  std::vector<std::int64_t> capsAtEachWait;
  clock_.onSleep = [&](std::chrono::nanoseconds) {
    capsAtEachWait.push_back(capOf(hot));
    if (capsAtEachWait.size() == 3) stop.request_stop();
  };
  healthLoop(env_, std::move(sources), {}, stop.get_token());
  EXPECT_EQ(capsAtEachWait, (std::vector<std::int64_t>{100, 90, 80}));
  EXPECT_EQ(clock_.slept(), 2 * env_.interval) << "the third wait is cut by the stop";
}

TEST_F(Health, AHangingReadLeavesItsCardStaleAndTheOthersRead) {
  const std::string noAdl = fmt::format(zh::libraryMissing, "atiadlxx.dll");
  settings_.apply({.tempLimitC = 80});
  Worker& stuck = addCard(pciVendorNvidia, PciAddress{0, 1, 0, 0});
  Worker& fine = addCard(pciVendorNvidia, PciAddress{0, 2, 0, 0});
  Worker& amd = addCard(pciVendorAmd, PciAddress{0, 3, 0, 0});
  auto source = std::make_unique<ScriptedSource>();
  auto* hanging = new ScriptedCard({90, 91, 92});
  source->cards[1] = hanging;
  source->cards[2] = new ScriptedCard({60, 61});
  std::vector<std::unique_ptr<SensorSource>> sources;
  sources.push_back(std::move(source));
  {
    HealthMonitor monitor(env_, std::move(sources), {noAdl});
    monitor.round();
    hanging->hang = true;
    monitor.round();  // the stuck card's read outlives its limit
    monitor.round();  // and its caller is still busy: refused at once
    stuck.locked([](const WorkerShared& s) {
      EXPECT_TRUE(s.sensorsStale);
      EXPECT_EQ(s.sensors.tempC, 90) << "the last figures stay on show";
      EXPECT_EQ(s.dutyCap, 90) << "a stale reading moves nothing";
    });
    fine.locked([](const WorkerShared& s) {
      EXPECT_FALSE(s.sensorsStale);
      EXPECT_EQ(s.sensors.tempC, std::nullopt) << "its script ran out: a failed read shows nothing";
    });
    hanging->release.count_down();
  }
  const auto logs = room_.takeLogs();
  bool amdLine = false;
  for (const auto& l : logs) amdLine |= testing::withoutTime(l) == fmt::format(zh::sensorsMissing, 2, noAdl);
  EXPECT_TRUE(amdLine) << ::testing::PrintToString(logs);
  EXPECT_EQ(amd.locked([](const WorkerShared& s) { return s.sensors.tempC; }), std::nullopt);
}

TEST_F(Health, WithoutAnAddressOnlyAVendorsOneCardIsMatched) {
  struct Case {
    int cards;
    bool matched;
  };
  // With one card of the vendor there is nothing to confuse it with; with two, a reading could be
  // credited to the wrong card, so neither is watched.
  for (auto [cards, matched] : {Case{1, true}, Case{2, false}}) {
    WorkerList list;
    HealthEnv e{settings_, room_.log, list, clock_};
    for (int i = 0; i < cards; ++i) {
      GpuDevice g;
      g.vendorId = pciVendorNvidia;
      list.add(std::move(g));
    }
    // A source that would hand out a card for any request, address or not.
    class Any : public SensorSource {
      std::string_view name() const override { return "any"; }
      bool serves(std::uint32_t) const override { return true; }
      std::unique_ptr<CardSensors> card(std::uint32_t, const std::optional<PciAddress>&) override {
        return std::make_unique<ScriptedCard>(std::deque<double>{50});
      }
    };
    std::vector<std::unique_ptr<SensorSource>> sources;
    sources.push_back(std::make_unique<Any>());
    HealthMonitor monitor(e, std::move(sources), {});
    EXPECT_EQ(monitor.watching(), matched) << cards << " cards";
  }
}

}  // namespace
}  // namespace cairn
