// The worker's choices that need no device: the difficulty, the discrete/integrated choice of
// devices, the idle status, and the rig-wide counters beside them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/messages_zh.hpp"
#include "quiet_device.hpp"
#include "table_text.hpp"
#include "worker_rig.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

const mpz_class two128 = mpz_class(1) << 128;

TEST(ChooseDifficulty, FollowsRateDutyWorkersAndClamps) {
  struct Case {
    const char* name;
    double h, u;
    std::int64_t n, p;
    OptBig test, minDiff;
    mpz_class want;
  };
  const Case cases[] = {
      {"one GPU, two proofs", 2e8, 1, 1, 2, {}, {}, mpz_class("360000000000")},
      {"raised to MinDiff", 2e8, 1, 1, 2, {}, mpz_class("400000000000"), mpz_class("400000000000")},
      {"two GPUs at 10% duty", 2e8, 0.1, 2, 2, {}, 1000, mpz_class("72000000000")},
      {"fraction truncated", 1.5, 1, 1, 7, {}, {}, 771},  // 1.5 * 3600 / 7 = 771.43
      {"test difficulty", 2e8, 1, 1, 2, mpz_class(1), {}, 1},
      {"test difficulty below MinDiff", 2e8, 1, 1, 2, mpz_class(1), 1000, 1000},
      {"MinDiff above 2^128", 2e8, 1, 1, 2, {}, two128 * 3, two128},
      {"zero rate", 0, 1, 1, 2, {}, {}, 1},
      {"negative test difficulty", 2e8, 1, 1, 2, mpz_class(-5), {}, 1},
      {"zero test difficulty", 2e8, 1, 1, 2, mpz_class(0), {}, 1},
      {"huge rate", 1e40, 1, 1, 1, {}, {}, two128},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseDifficulty(c.h, c.u, 3600, c.n, c.p, c.test, c.minDiff), c.want) << c.name;
}

GpuDevice device(const char* name, bool unified, std::uint64_t mem) {
  GpuDevice d;
  d.name = name;
  d.unified = unified;
  d.mem = mem;
  return d;
}

TEST(MakeWorkers, ADiscreteGpuExcludesIntegratedOnes) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, bool>> devices;  // name, unified
    std::vector<std::string> workers;
    std::vector<std::string> log;
    std::string devErr;
  };
  const Case cases[] = {
      {"discrete and integrated",
       {{"iGPU", true}, {"RX 6800", false}},
       {"RX 6800"},
       {fmt::format(zh::integratedCardSkipped, "iGPU"), fmt::format(zh::cardFound, 0, "RX 6800", 16.0)},
       ""},
      {"two integrated",
       {{"iGPU A", true}, {"iGPU B", true}},
       {"iGPU A", "iGPU B"},
       {fmt::format(zh::cardFound, 0, "iGPU A", 16.0), fmt::format(zh::cardFound, 1, "iGPU B", 16.0)},
       ""},
      {"none", {}, {}, {}, std::string(zh::noDiscreteCard)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig{"workers"};
    std::vector<GpuDevice> list;
    for (auto [name, unified] : c.devices) list.push_back(device(name, unified, 16ull << 30));
    makeWorkers(rig.env, std::move(list));
    std::vector<std::string> names;
    for (const auto& v : rig.workers.views()) {
      names.push_back(v.name);
      EXPECT_EQ(v.status, zh::statusIdle);
      EXPECT_EQ(v.epoch, -1);
    }
    EXPECT_EQ(names, c.workers);
    EXPECT_EQ(rig.logs(), c.log);
    EXPECT_EQ(rig.session.devErr(), c.devErr);
  }
}

// A card is known by its PCI address where the driver gives one, else by its name and its place
// among the cards of that name without one; a card added or taken out elsewhere moves no other
// card's identity.
TEST(MakeWorkers, EachCardHasAnIdentityThatOtherCardsDoNotMove) {
  const auto at = [](std::uint32_t bus) { return std::optional(PciAddress{0, bus, 0, 0}); };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::optional<PciAddress>>> devices;
    std::vector<std::string> cards;
  };
  const Case cases[] = {
      {"all kinds",
       {{"RX 6800", at(3)}, {"GPU", std::nullopt}, {"GPU", std::nullopt}, {"RX 6800", at(10)}, {"Other", {}}},
       {"0000:03:00.0", "GPU #0", "GPU #1", "0000:0a:00.0", "Other #0"}},
      {"the first card taken out",
       {{"GPU", std::nullopt}, {"GPU", std::nullopt}, {"RX 6800", at(10)}, {"Other", {}}},
       {"GPU #0", "GPU #1", "0000:0a:00.0", "Other #0"}},
      {"a card of another model added before the others",
       {{"New", std::nullopt}, {"RX 6800", at(3)}, {"GPU", std::nullopt}, {"GPU", std::nullopt}},
       {"New #0", "0000:03:00.0", "GPU #0", "GPU #1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig{"workers"};
    std::vector<GpuDevice> list;
    for (const auto& [name, pci] : c.devices) {
      list.push_back(device(name, false, 1));
      list.back().pci = pci;
    }
    makeWorkers(rig.env, std::move(list));
    std::vector<std::string> cards;
    for (const auto& v : rig.workers.views()) cards.push_back(v.card);
    EXPECT_EQ(cards, c.cards);
  }
}

TEST(MakeWorkers, DiscoveryFailureIsTheDeviceError) {
  WorkerRig rig{"workers"};
  makeWorkers(rig.env, fail("找不到 OpenCL", GpuFailure::runtimeMissing));
  EXPECT_EQ(rig.workers.size(), 0u);
  EXPECT_EQ(rig.session.devErr(), "找不到 OpenCL");
  EXPECT_EQ(rig.logs(), std::vector<std::string>{fmt::format(zh::noCardFound, "找不到 OpenCL")});
}

TEST(StatusIdle, NamesWhyTheWorkerWaits) {
  WorkerRig rig{"workers"};
  rig.session.switchWallet(walletLoaded);
  EXPECT_EQ(statusText(statusIdle(rig.env)), zh::statusIdle);
  rig.session.setRunning(true);
  EXPECT_EQ(statusText(statusIdle(rig.env)), zh::statusWaitingForJob);
  ASSERT_TRUE(rig.mining.publishJob(std::make_shared<const Job>(Job{5, {}, 0, walletLoaded})));
  EXPECT_EQ(statusText(statusIdle(rig.env)), zh::statusIdle);
  rig.gas.record(0, 1, true);
  EXPECT_EQ(statusText(statusIdle(rig.env)), zh::statusPaused);
  // The price's pause is named first: while it lasts the balance is not judged anew.
  rig.gas.record(0, 1, std::nullopt, true);
  EXPECT_EQ(statusText(statusIdle(rig.env)), zh::statusPriceHigh);
  rig.gas.record(0, 1, false, true);
  EXPECT_EQ(statusText(statusIdle(rig.env)), zh::statusPriceHigh);
  rig.session.setRunning(false);
  EXPECT_EQ(statusText(statusIdle(rig.env)), zh::statusIdle);
}

TEST(WorkerList, CountsOnlyTrustedWorkersForTheDifficulty) {
  WorkerRig rig{"workers"};
  std::vector<GpuDevice> list;
  for (const char* name : {"A", "B", "C"}) list.push_back(device(name, false, 1));
  makeWorkers(rig.env, std::move(list));
  auto all = rig.workers.all();
  setStatus(*all[0], {WorkerState::failedTooOften});
  setFatal(*all[1], "nonce 不一致", rig.room.log);
  EXPECT_EQ(rig.workers.inUse(rig.settings.settings()), 2);
  rig.settings.switchCard(all[2]->card, false);
  EXPECT_EQ(rig.workers.inUse(rig.settings.settings()), 1) << "a card left out is not counted";
  rig.settings.switchCard(all[0]->card, false);
  EXPECT_EQ(rig.workers.inUse(rig.settings.settings()), 0);
  auto views = rig.workers.views();
  EXPECT_EQ(views[1].status, zh::statusUntrusted);
  EXPECT_EQ(views[1].fatal, "nonce 不一致");
}

TEST(RateSamples, AverageOverTheLastMinute) {
  MiningState mining;
  const std::chrono::steady_clock::time_point t0{1000s};
  mining.addRateSample({t0, 0});
  EXPECT_EQ(mining.avgRate(), 0);
  // 10^8 nonces per second for two minutes, one sample every 2 s.
  for (int i = 1; i <= 60; ++i)
    mining.addRateSample({t0 + i * 2s, static_cast<std::uint64_t>(i) * 200'000'000});
  EXPECT_DOUBLE_EQ(mining.avgRate(), 1e8);
  // Mining stops: a minute later the average is 0.
  for (int i = 61; i <= 91; ++i) mining.addRateSample({t0 + i * 2s, 60ull * 200'000'000});
  EXPECT_DOUBLE_EQ(mining.avgRate(), 0);
  // A long hold-up keeps the two newest samples.
  mining.addRateSample({t0 + 1000s, 60ull * 200'000'000 + 5000});
  EXPECT_DOUBLE_EQ(mining.avgRate(), 5000.0 / (1000 - 182));
}

TEST(QueueFullMessage, AtMostOncePerThirtySecondsForAllWorkers) {
  MiningState mining;
  const std::chrono::steady_clock::time_point t0{100s};
  EXPECT_TRUE(mining.claimQueueFullMessage(t0));
  EXPECT_FALSE(mining.claimQueueFullMessage(t0 + 30s));
  EXPECT_TRUE(mining.claimQueueFullMessage(t0 + 31s));
}

}  // namespace

namespace {

/// The device steps as a test scripts them: each succeeds unless its script holds a failure for
/// this call; counted. A search past the end of its script asks the worker to stop. No session
/// is ever opened: the worker's own stays empty.
struct ScriptedDevice : cairn::testing::QuietDevice {
  std::vector<std::optional<Error>> opens, selfTests, searches;  // per call; none: success
  int openCalls = 0, selfTestCalls = 0, searchCalls = 0, closeCalls = 0;
  std::stop_source stop;
  /// Called at each search before its script is read.
  std::function<void()> beforeSearch;

  static Status step(const std::vector<std::optional<Error>>& script, int& calls) {
    const auto i = static_cast<std::size_t>(calls++);
    if (i < script.size() && script[i]) return std::unexpected(*script[i]);
    return {};
  }
  Status open(Worker&, std::uint32_t) override { return step(opens, openCalls); }
  void close(Worker&) override { ++closeCalls; }
  Status selfTest(Worker&, std::uint32_t, Log&, const std::stop_token&) override {
    return step(selfTests, selfTestCalls);
  }
  Result<Found> search(Worker&, std::uint64_t, std::uint32_t, const Hash32&, const Hash32&) override {
    if (beforeSearch) beforeSearch();
    if (static_cast<std::size_t>(searchCalls) >= searches.size()) stop.request_stop();
    if (auto s = step(searches, searchCalls); !s) return std::unexpected(s.error());
    return Found{};
  }
  Tuning autotune(Worker&, const Clock&) override { return {0, 1e6}; }
};

/// A rig with one worker whose mining is on, with a job and the gas paid.
struct OneWorker {
  ScriptedDevice dev;
  WorkerRig rig{"worker-ladder", dev};
  Worker* w = nullptr;

  OneWorker() {
    w = &rig.workers.add(device("A", false, 16ull << 30));
    rig.session.switchWallet(walletLoaded);
    rig.session.setRunning(true);
    EXPECT_TRUE(rig.mining.publishJob(std::make_shared<const Job>(Job{5, {}, 0, walletLoaded})));
  }
  /// The lines of the restart ladder, without the table builds between them.
  std::vector<std::string> ladder() {
    std::vector<std::string> out;
    for (auto& l : rig.logs())
      if (l.find(textPiece(zh::tableBuilt, 2)) == std::string::npos) out.push_back(l);
    return out;
  }
};

const Error kernel = fail("clEnqueueNDRangeKernel 失败 (-5)", GpuFailure::stepFailed).error();
const Error memory = fail("显存不够：需要 2.1 GB，只有 1.0 GB", GpuFailure::hard).error();
const Error mismatch = fail("测试向量 3 的结果与 CPU 不一致", GpuFailure::selfTest).error();

std::string rebuild(int k, const char* wait) {
  return fmt::format(zh::cardRebuilding, 0, kernel.text, wait, k);
}

// The worker's task against a device that fails as scripted: ordinary errors rebuild it after
// 5 s × 2^k (k counts every error of its life), the sixth stops it; a hard error and a
// disagreement with the processor stop it at once.
TEST(WorkerRun, RestartLadder) {
  const std::vector<std::string> fiveRebuilds = {rebuild(1, "5s"), rebuild(2, "10s"), rebuild(3, "20s"),
                                                 rebuild(4, "40s"), rebuild(5, "1m20s")};
  auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> all = fiveRebuilds;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<std::optional<Error>> opens, selfTests, searches;
    std::vector<std::string> log;
    std::string status;
    std::chrono::seconds slept;
    int openCalls, closeCalls;
  } cases[] = {
      {"fails twice, then mines",
       {},
       {},
       {kernel, kernel, std::nullopt},
       {rebuild(1, "5s"), rebuild(2, "10s")},
       std::string(zh::statusMining),
       15s,
       3,
       3},  // the third close is the stop's
      {"fails five times, then mines",
       {},
       {},
       {kernel, kernel, kernel, kernel, kernel, std::nullopt},
       fiveRebuilds,
       std::string(zh::statusMining),
       155s,
       6,
       6},
      {"a sixth ordinary error stops it",
       {},
       {},
       {kernel, kernel, kernel, kernel, kernel, kernel},
       then({fmt::format(zh::cardFailedTooOften, 0, kernel.text)}),
       std::string(zh::statusFailedTooOften),
       155s,
       6,
       6},
      {"the count is never reset by batches mined between the errors",
       {},
       {},
       {kernel, std::nullopt, kernel, std::nullopt, kernel, std::nullopt, kernel, std::nullopt, kernel,
        std::nullopt, kernel},
       then({fmt::format(zh::cardFailedTooOften, 0, kernel.text)}),
       std::string(zh::statusFailedTooOften),
       155s,
       6,
       6},
      {"a failed open is an ordinary error too",
       {kernel, std::nullopt},
       {},
       {std::nullopt},
       {rebuild(1, "5s")},
       std::string(zh::statusMining),
       5s,
       2,
       2},
      {"a hard error stops it at once",
       {},
       {memory},
       {},
       {fmt::format(zh::cardCannotMine, 0, memory.text)},
       fmt::format(zh::statusCannotMine, memory.text),
       0s,
       1,
       1},
      {"a hard error after ordinary ones",
       {},
       {std::nullopt, memory},
       {kernel},
       {rebuild(1, "5s"), fmt::format(zh::cardCannotMine, 0, memory.text)},
       fmt::format(zh::statusCannotMine, memory.text),
       5s,
       2,
       2},
      {"a disagreement with the processor is never trusted again",
       {},
       {mismatch},
       {},
       {fmt::format(zh::cardUntrusted, 0, "A", mismatch.text)},
       std::string(zh::statusUntrusted),
       0s,
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneWorker one;
    one.dev.opens = c.opens;
    one.dev.selfTests = c.selfTests;
    one.dev.searches = c.searches;
    runWorker(*one.w, one.rig.env, one.dev.stop.get_token());
    EXPECT_EQ(one.ladder(), c.log);
    EXPECT_EQ(one.rig.workers.views().front().status, c.status);
    EXPECT_EQ(one.rig.clock.slept(), c.slept);
    EXPECT_EQ(one.dev.openCalls, c.openCalls);
    EXPECT_EQ(one.dev.closeCalls, c.closeCalls);
  }
}

// A card left out is never opened; switched on it opens and mines; switched off while mining it
// closes its session after the batch under way and forgets its table.
TEST(WorkerRun, ACardLeftOutHoldsNoSessionAndComesBackWhenSwitchedOn) {
  OneWorker one;
  WorkerRig& rig = one.rig;
  const std::string card = one.w->card;
  rig.settings.switchCard(card, false);
  int offNaps = 0;
  rig.clock.onSleep = [&](std::chrono::nanoseconds) {
    const WorkerView view = rig.workers.views().front();
    if (view.status != zh::statusCardOff) return;
    ++offNaps;
    if (offNaps == 3) {
      EXPECT_EQ(one.dev.openCalls, 0);
      EXPECT_EQ(one.dev.closeCalls, 0);
      rig.settings.switchCard(card, true);
    }
    if (offNaps == 4) {
      EXPECT_EQ(one.dev.closeCalls, 1) << "switched off while mining";
      EXPECT_EQ(view.epoch, -1);
      one.dev.stop.request_stop();
    }
  };
  one.dev.searches = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  one.dev.beforeSearch = [&] {
    EXPECT_EQ(rig.workers.views().front().status, zh::statusMining);
    if (one.dev.searchCalls == 2) rig.settings.switchCard(card, false);
  };
  runWorker(*one.w, rig.env, one.dev.stop.get_token());
  EXPECT_EQ(offNaps, 4);
  EXPECT_EQ(one.dev.openCalls, 1);
  EXPECT_EQ(one.dev.searchCalls, 3);
  EXPECT_EQ(one.dev.closeCalls, 2) << "the second is the stop's";
}

// While the wallet cannot pay for a proof's gas the worker neither opens nor searches, so it
// queues nothing; it mines once the balance returns, and stops searching after the batch in
// which the pause began.
TEST(WorkerRun, NeverSearchesWhilePaused) {
  OneWorker one;
  WorkerRig& rig = one.rig;
  rig.gas.record(0, 1, true);
  int naps = 0, napsWhileMining = 0;
  rig.clock.onSleep = [&](std::chrono::nanoseconds) {
    ++naps;
    EXPECT_EQ(one.rig.workers.views().front().status, zh::statusPaused);
    if (naps == 3) {
      EXPECT_EQ(one.dev.openCalls, 0);
      EXPECT_EQ(one.dev.searchCalls, 0);
      rig.gas.record(1, 1, false);
    }
    if (one.dev.searchCalls > 0 && ++napsWhileMining == 3) one.dev.stop.request_stop();
  };
  // The second batch finds the balance gone again.
  one.dev.searches = {std::nullopt, std::nullopt, std::nullopt};
  one.dev.beforeSearch = [&] {
    if (one.dev.searchCalls == 1) rig.gas.record(0, 1, true);
  };
  runWorker(*one.w, rig.env, one.dev.stop.get_token());
  EXPECT_EQ(one.dev.searchCalls, 2);
  EXPECT_EQ(napsWhileMining, 3);
  EXPECT_EQ(rig.queue.size(), 0u);
}

// Above the stop limit the worker ends the batch under way and searches no more, its status says
// why and its rate reads 0 at once; it searches again once the card has cooled.
TEST(WorkerRun, SearchesNoMoreWhileTooHot) {
  OneWorker one;
  const auto heat = [&](bool hot) {
    one.w->locked([&](WorkerShared& s) {
      s.heatStopped = hot;
      if (hot) s.hashrate = 5e6;  // the rate the card had before it got too hot
    });
  };
  int napsWhileHot = 0;
  one.dev.searches = {std::nullopt, std::nullopt, std::nullopt};
  one.dev.beforeSearch = [&] {
    if (one.dev.searchCalls == 1) heat(true);
  };
  one.rig.clock.onSleep = [&](std::chrono::nanoseconds) {
    const WorkerView v = one.rig.workers.views().front();
    if (!v.heatStopped) return;
    EXPECT_EQ(v.status, zh::statusTooHot);
    EXPECT_EQ(v.rate, 0);
    EXPECT_EQ(one.dev.searchCalls, 2) << "only the batch under way when it got too hot";
    if (++napsWhileHot == 3) heat(false);
  };
  runWorker(*one.w, one.rig.env, one.dev.stop.get_token());
  EXPECT_EQ(napsWhileHot, 3);
  EXPECT_EQ(one.dev.searchCalls, 4) << "searching again once cooled, until the script ends";
  EXPECT_EQ(one.dev.openCalls, 1) << "the session is kept while the card cools";
}

}  // namespace
