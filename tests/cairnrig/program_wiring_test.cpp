// The program as makeProgram assembles it: what joins the subsystems and no test of one of them
// can see. A wallet switch reaches mining, the rewards and the gas monitor; the console's start
// wakes the gas monitor; a proof reaches the rewards and wakes their tracker; every task's view
// names the program's own owners and the bound chain; the program binds, runs its tasks and stops.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "app/messages_zh.hpp"
#include "cairnrig/program.hpp"
#include "cairnrig/supervisor.hpp"
#include "chain/contracts.hpp"
#include "console/metrics.hpp"
#include "console/routes.hpp"
#include "console/state.hpp"
#include "fake_chain.hpp"
#include "fast_clock.hpp"
#include "hanging_device.hpp"
#include "job_chain.hpp"
#include "program_run.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"
#include "woken.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

constexpr Address walletA = wallet;
constexpr Address walletB = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8"_address;

/// A program on a node that never answers, with no device and no sensors.
struct WiringRoom {
  TestRoom room{"program-wiring"};
  std::unique_ptr<Program> program = makeProgram(
      {.files = room.files,
       .log = room.log,
       .rpc = endpointsConfig({closedLoopbackRpc}),
       .discover = [] { return Result<std::vector<GpuDevice>>(std::vector<GpuDevice>{}); },
       .sensors = [](std::vector<std::string>&) { return std::vector<std::unique_ptr<SensorSource>>{}; }});
  Program& p = *program;
};

TEST(ProgramWiring, AWalletSwitchReachesMiningTheRewardsAndTheGasMonitor) {
  WiringRoom r;
  const WalletId first{walletA, 1};
  r.p.session.switchWallet(first);
  ASSERT_TRUE(r.p.mining.publishJob(std::make_shared<const Job>(Job{5, {}, 0, first})));
  r.p.mining.confirmJob(5, first);
  r.p.rewards.addMined(5, first);
  r.p.rewards.setScannedWallet(first);
  (void)woken(r.p.rewardWake);
  (void)woken(r.p.gasWake);

  r.p.session.switchWallet(WalletId{walletB, 2});
  EXPECT_EQ(r.p.mining.currentJob(), nullptr) << "mining kept the old wallet's job";
  EXPECT_FALSE(r.p.mining.jobConfirmed(5, first));
  EXPECT_TRUE(r.p.rewards.minedEpochs().empty()) << "the rewards kept the old wallet's epochs";
  EXPECT_EQ(r.p.rewards.scannedWallet(), std::nullopt) << "the new wallet is not scanned";
  EXPECT_TRUE(woken(r.p.rewardWake)) << "the reward tracker waits for its next pass";
  EXPECT_TRUE(woken(r.p.gasWake)) << "the gas monitor reads the new wallet's balance late";
}

TEST(ProgramWiring, TheConsolesStartWakesTheGasMonitor) {
  WiringRoom r;
  r.p.session.switchWallet(WalletId{walletA, 1});
  GpuDevice card;
  card.name = "Card";
  makeWorkers(r.p.workerEnv, std::vector<GpuDevice>{card});
  (void)woken(r.p.gasWake);
  const Reply reply = route(r.p.console, "/api/start", "{}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(r.p.session.running());
  EXPECT_TRUE(woken(r.p.gasWake)) << "the monitor would read the balance only at its next pass";
}

TEST(ProgramWiring, AProofReachesTheRewardsAndWakesTheirTracker) {
  WiringRoom r;
  const WalletId wallet{walletA, 1};
  r.p.session.switchWallet(wallet);
  (void)woken(r.p.rewardWake);
  ASSERT_TRUE(r.p.submitEnv.onProof);
  r.p.submitEnv.onProof(7, wallet);
  EXPECT_EQ(r.p.rewards.minedEpochs(), std::vector<std::uint64_t>{7});
  EXPECT_TRUE(woken(r.p.rewardWake)) << "the proof would show only at the tracker's next pass";
}

// The submitter's outcomes reach the console under the card that found each proof: in the state
// document's entry of that card and in its /metrics series.
TEST(ProgramWiring, EachCardsOutcomesReachItsEntryAndItsSeries) {
  WiringRoom r;
  const WalletId wallet{walletA, 1};
  r.p.session.switchWallet(wallet);
  GpuDevice card;
  card.name = "Card";
  makeWorkers(r.p.workerEnv, std::vector<GpuDevice>{card, card});
  r.p.mining.countMined(5, wallet, 1, true, 1000);
  r.p.mining.countMined(5, wallet, 1, true, 1000);
  r.p.mining.countStale(0);
  r.p.mining.countRejected(1);
  const StateInputs in = gatherState(r.p.console);
  const nlohmann::json doc = stateDocument(in);
  const std::string page = metricsText(in);
  struct Want {
    int accepted, rejected, stale;
  };
  const Want want[] = {{0, 0, 1}, {2, 1, 0}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& entry = doc["workers"][i];
    EXPECT_EQ(entry["card"], fmt::format("Card #{}", i));
    EXPECT_EQ(entry["accepted"], want[i].accepted);
    EXPECT_EQ(entry["rejected"], want[i].rejected);
    EXPECT_EQ(entry["stale"], want[i].stale);
    const std::string labels = fmt::format("{{device=\"{}\",name=\"Card\"}}", i);
    EXPECT_NE(
        page.find(fmt::format("cairnrig_device_proofs_accepted_total{} {}\n", labels, want[i].accepted)),
        std::string::npos)
        << page;
    EXPECT_NE(page.find(fmt::format("cairnrig_device_proofs_stale_total{} {}\n", labels, want[i].stale)),
              std::string::npos);
  }
  EXPECT_EQ(doc["accepted"], 2);
  EXPECT_EQ(doc["stale"], 1);
}

TEST(ProgramWiring, EveryTaskSeesTheProgramsOwnersAndTheBoundChain) {
  WiringRoom r;
  Program& p = r.p;
  // One wake-up each between the console, the tasks that wait and those that wake them.
  EXPECT_EQ(&p.console.gasWake, &p.gasWake);
  EXPECT_EQ(&p.gasEnv.gasWake, &p.gasWake);
  EXPECT_EQ(&p.console.rewardWake, &p.rewardWake);
  EXPECT_EQ(&p.rewardEnv.rewardWake, &p.rewardWake);
  EXPECT_EQ(&p.console.rewardTx.rewardWake, &p.rewardWake);
  EXPECT_EQ(&p.console.metricsWake, &p.metricsWake);
  EXPECT_EQ(&p.workerEnv.solutions, &p.solutionQueue);
  EXPECT_EQ(&p.workerEnv.mining, &p.mining);
  EXPECT_EQ(&p.submitEnv.mining, &p.mining);
  EXPECT_EQ(&p.opener.mining, &p.mining);
  EXPECT_TRUE(p.jobEnv.afterPoll) << "nobody opens an epoch nobody opened";
  // One clock: a window set by the submitter is checked by the lane on the same time.
  for (const Clock* seen : std::initializer_list<const Clock*>{
           &p.workerEnv.clock, &p.jobEnv.clock, &p.submitEnv.clock, &p.gasEnv.clock, &p.rewardEnv.clock,
           &p.healthEnv.clock, &p.opener.clock, &p.console.clock})
    EXPECT_EQ(seen, &p.clock);

  ChainParams params;
  params.chainId = 56;
  params.epochLength = 1234;
  params.submissionGrace = 77;
  p.bindChain(params);
  EXPECT_EQ(p.boundChain.params()->epochLength, 1234u);
  for (const ChainParams* seen : {&p.workerEnv.chain, &p.jobEnv.chain, &p.submitEnv.chain, &p.rewardEnv.chain,
                                  &p.opener.chain, &p.console.rewardTx.chain}) {
    EXPECT_EQ(seen->epochLength, 1234u);
    EXPECT_EQ(seen->submissionGrace, 77u);
  }
}

TEST(ProgramWiring, RunsItsTasksOnceBoundAndStopsWhenAsked) {
  FakeChain chain;
  ScriptedNode node(chain.script());
  TestRoom room("program-run");
  auto program = makeProgram(
      {.files = room.files,
       .log = room.log,
       .rpc = endpointsConfig({node.url()}),
       .discover = [] { return Result<std::vector<GpuDevice>>(std::vector<GpuDevice>{}); },
       .sensors = [](std::vector<std::string>&) { return std::vector<std::unique_ptr<SensorSource>>{}; }});
  std::stop_source stopping;
  std::thread running([&] { program->run(stopping.get_token()); });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (program->session.devErr().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(program->boundChain.params()) << "the binding check did not pass";
  // The discovery found nothing: the tasks were started past the binding.
  EXPECT_EQ(program->session.devErr(), zh::noDiscreteCard);
  const auto asked = std::chrono::steady_clock::now();
  stopping.request_stop();
  running.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "a task did not take the stop";
  const auto logs = room.takeLogs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(withoutTime(logs.front()),
            fmt::format(zh::chainConnected, miningAddr.checksummed(), 3600, 600, 1024, 5.0));
}

TEST(ProgramWiring, StopsBeforeTheBindingWhenAskedAtOnce) {
  WiringRoom r;
  std::stop_source stopping;
  stopping.request_stop();
  r.p.run(stopping.get_token());
  EXPECT_FALSE(r.p.boundChain.params());
}

// A later start under the supervisor with mining on before: mining is switched on again once the
// chain is bound. A card that stays hung ends the run for the supervisor to start it again, with
// the other tasks stopped in order and the hung card's task left inside its call.
TEST(ProgramWiring, ASupervisedRunResumesMiningAndEndsWhenACardStaysHung) {
  FakeChain chain;
  openIn(chain, EpochScript{});
  ScriptedNode node(chain.script());
  TestRoom room("program-hung");
  HangingDevice device;
  auto program = makeProgram(
      {.files = room.files,
       .log = room.log,
       .rpc = endpointsConfig({node.url()}),
       .device = device,
       .discover =
           [] {
             GpuDevice a, b;
             a.name = "A";
             b.name = "B";
             return Result<std::vector<GpuDevice>>(std::vector<GpuDevice>{a, b});
           },
       .sensors = [](std::vector<std::string>&) { return std::vector<std::unique_ptr<SensorSource>>{}; },
       .supervised = true,
       .start = 2,
       .resumeMining = true});
  program->session.switchWallet(walletLoaded);
  // Limits of the machine's milliseconds rather than minutes.
  program->watchdogEnv.limits.searchFloor = 100ms;
  program->watchdogEnv.interval = 10ms;
  program->watchdogEnv.staysHungAfter = 100ms;
  std::stop_source notAsked;
  auto ended = std::async(std::launch::async, [&] { return program->run(notAsked.get_token()); });
  device.waitInside();
  while (ended.wait_for(1ms) != std::future_status::ready && !program->workers.views()[0].hung) {
  }
  {
    std::lock_guard lock(device.mu);
    std::cout << "hung card to its mark, at a limit of 100 ms and a round every 10 ms: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       device.enteredAt)
                     .count()
              << " ms\n";
  }
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << "the run did not end";
  EXPECT_EQ(ended.get(), RunEnd::cardStaysHung);
  EXPECT_TRUE(program->leftHungTasks());
  EXPECT_TRUE(program->session.running()) << "mining was not switched on again";
  std::vector<std::string> lines;
  for (const auto& l : room.takeLogs()) lines.push_back(withoutTime(l));
  for (const std::string& want :
       {fmt::format(zh::minerRestarted, 2), fmt::format(zh::cardHung, 0, zh::stepSearch, 0),
        fmt::format(zh::cardStaysHung, 0)})
    EXPECT_NE(std::ranges::find(lines, want), lines.end()) << want;
  // The hung card's task ends once its call returns, before the program it refers to goes.
  device.release();
  std::unique_lock lock(device.mu);
  EXPECT_TRUE(device.cv.wait_for(lock, 20s, [&] { return device.closes > 0; }));
}

// Five restarts in any hour; the sixth waits until the first is an hour old.
TEST(RestartBudget, FiveAnHour) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point t0{};
  struct Case {
    const char* name;
    std::vector<std::chrono::minutes> spent;  // after t0
    std::chrono::minutes at;
    Steady::duration wait;
  } cases[] = {
      {"none yet", {}, 0min, 0s},
      {"four", {0min, 1min, 2min, 3min}, 4min, 0s},
      {"five: until the first is an hour old", {0min, 1min, 2min, 3min, 4min}, 5min, 55min},
      {"five, the first an hour old", {0min, 1min, 2min, 3min, 4min}, 60min, 0s},
      {"six over two hours", {0min, 50min, 70min, 80min, 90min, 100min}, 110min, 0s},
  };
  for (const auto& c : cases) {
    RestartBudget budget;
    for (auto m : c.spent) {
      (void)budget.waitBefore(t0 + m);
      (void)budget.spend(t0 + m);
    }
    EXPECT_EQ(budget.waitBefore(t0 + c.at), c.wait) << c.name;
  }
}

}  // namespace
