// The worker's choices that need no device: the difficulty, the discrete/integrated choice of
// devices, the idle status, and the rig-wide counters beside them.

#include <gtest/gtest.h>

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

gpu device(const char* name, bool unified, std::uint64_t mem) {
  gpu g;
  g.name = name;
  g.unified = unified;
  g.mem = mem;
  return g;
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
       {"跳过集成显卡 iGPU（已有独立显卡）", "发现显卡 0：RX 6800（显存 16.0 GB）"},
       ""},
      {"two integrated",
       {{"iGPU A", true}, {"iGPU B", true}},
       {"iGPU A", "iGPU B"},
       {"发现显卡 0：iGPU A（显存 16.0 GB）", "发现显卡 1：iGPU B（显存 16.0 GB）"},
       ""},
      {"none", {}, {}, {}, "没有可用的独立显卡"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig{"workers"};
    std::vector<gpu> list;
    for (auto [name, unified] : c.devices) list.push_back(device(name, unified, 16ull << 30));
    makeWorkers(rig.env, std::move(list));
    std::vector<std::string> names;
    for (const auto& v : rig.workers.views()) {
      names.push_back(v.name);
      EXPECT_EQ(v.status, "待机");
      EXPECT_EQ(v.epoch, -1);
    }
    EXPECT_EQ(names, c.workers);
    EXPECT_EQ(rig.logs(), c.log);
    EXPECT_EQ(rig.session.devErr(), c.devErr);
  }
}

TEST(MakeWorkers, DiscoveryFailureIsTheDeviceError) {
  WorkerRig rig{"workers"};
  makeWorkers(rig.env, fail("找不到 OpenCL"));
  EXPECT_EQ(rig.workers.size(), 0u);
  EXPECT_EQ(rig.session.devErr(), "找不到 OpenCL");
  EXPECT_EQ(rig.logs(), std::vector<std::string>{"找不到显卡：找不到 OpenCL"});
}

TEST(StatusIdle, NamesWhyTheWorkerWaits) {
  WorkerRig rig{"workers"};
  rig.session.switchWallet(walletLoaded);
  EXPECT_EQ(statusText(statusIdle(rig.env)), "待机");
  rig.session.setRunning(true);
  EXPECT_EQ(statusText(statusIdle(rig.env)), "等待任务…");
  ASSERT_TRUE(rig.mining.publishJob(std::make_shared<const jobT>(jobT{5, {}, 0, walletLoaded})));
  EXPECT_EQ(statusText(statusIdle(rig.env)), "待机");
  rig.gas.record(0, 1, true);
  EXPECT_EQ(statusText(statusIdle(rig.env)), "暂停：BNB 不够付 gas");
  rig.session.setRunning(false);
  EXPECT_EQ(statusText(statusIdle(rig.env)), "待机");
}

TEST(WorkerList, CountsOnlyTrustedWorkersForTheDifficulty) {
  WorkerRig rig{"workers"};
  std::vector<gpu> list;
  for (const char* name : {"A", "B", "C"}) list.push_back(device(name, false, 1));
  makeWorkers(rig.env, std::move(list));
  auto all = rig.workers.all();
  setStatus(*all[0], {WorkerState::failedTooOften});
  setFatal(*all[1], "nonce 不一致", rig.room.log);
  EXPECT_EQ(rig.workers.trusted(), 2);
  auto views = rig.workers.views();
  EXPECT_EQ(views[1].status, "已停止（结果不可信）");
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
