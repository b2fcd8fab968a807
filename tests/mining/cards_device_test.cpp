// Two PoCL processor devices (POCL_DEVICES="pthread pthread"): a card switched off through the
// console is closed and stops searching, stays unopened across a restart that reads it from
// config.json, and mines again once switched on, without a restart; the difficulty of each card
// counts only the cards in use. Prints how long each switch took to reach the card.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/messages_zh.hpp"
#include "cairnrig/program.hpp"
#include "job_chain.hpp"
#include "mining/device_ops.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t table = 1u << 16;
constexpr std::int64_t proofsPerEpoch = 2;
const mpz_class minDiff = 1;

/// The OpenCL devices, taken as tested (they are proved against the reference vectors elsewhere),
/// counting per card its opens and searches, and noting the hash rate each difficulty was chosen
/// from: the search that follows a new difficulty runs before the rate moves again.
struct CountedDevice : OpenclDevice {
  struct Choice {
    double rate = 0;
    mpz_class diff;
  };
  std::array<std::atomic<int>, 2> opens{}, searches{};

  Status open(Worker& w, std::uint32_t n) override {
    ++opens.at(static_cast<std::size_t>(w.id));
    return OpenclDevice::open(w, n);
  }
  Status selfTest(Worker& w, std::uint32_t tableSize, Log&, const std::stop_token&) override {
    return w.session->resize(tableSize);
  }
  Result<Found> search(Worker& w, std::uint64_t start, std::uint32_t batch, const Hash32& msg,
                       const Hash32& target) override {
    const auto [rate, diff] = w.locked([](const WorkerShared& shared) {
      return std::pair{shared.hashrate, *shared.diff};
    });
    {
      std::lock_guard lock(mu);
      auto& mine = choices.at(static_cast<std::size_t>(w.id));
      if (mine.empty() || mine.back().diff != diff) mine.push_back({rate, diff});
    }
    ++searches.at(static_cast<std::size_t>(w.id));
    return OpenclDevice::search(w, start, batch, msg, target);
  }
  /// The difficulty card `id` mines at now, and whether the rate it was chosen from gives it for
  /// `cards` cards in use.
  [[nodiscard]] bool chosenFor(std::size_t id, std::int64_t cards) {
    std::lock_guard lock(mu);
    if (choices.at(id).empty()) return false;
    const Choice& c = choices.at(id).back();
    return chooseDifficulty(c.rate, 1, 3600, cards, proofsPerEpoch, std::nullopt, minDiff) == c.diff;
  }

  std::mutex mu;
  std::array<std::vector<Choice>, 2> choices;
};

/// The program in the room with its console on a free loopback port and its two workers mining a
/// published job; no chain: the job is the test's.
struct Rig {
  Rig(TestRoom& room, CountedDevice& device)
      : program(makeProgram({.files = room.files,
                             .log = room.log,
                             .rpc = endpointsConfig({closedLoopbackRpc}),
                             .device = device})) {
    ChainParams params = connected(false);
    params.tableSize = table;
    program->bindChain(params);
    EXPECT_TRUE(program->bindConsole());
    serving = std::thread([this] { program->server.run(); });
    program->session.switchWallet(walletLoaded);
    program->session.setRunning(true);
    EpochScript e;
    EXPECT_TRUE(program->mining.publishJob(
        std::make_shared<const Job>(Job{e.epoch, {e.challenge, minDiff, {}, 0, {}}, 0, walletLoaded})));
    makeWorkers(program->workerEnv, listGPUs());
    workers = program->workers.all();
    tasks = startWorkers(program->workerEnv);
  }
  ~Rig() {
    tasks.clear();
    program->server.stop();
    if (serving.joinable()) serving.join();
  }

  /// The card's switch as the page sends it; the time the answer came.
  Steady::time_point switchCard(std::size_t id, bool on) {
    while (!program->server.running()) std::this_thread::sleep_for(10ms);
    httplib::Client client("127.0.0.1", program->server.port());
    const std::string origin = fmt::format("http://127.0.0.1:{}", program->server.port());
    auto res =
        client.Post("/api/card", {{"X-LS", "1"}, {"Origin", origin}},
                    nlohmann::json{{"card", workers.at(id)->card}, {"on", on}}.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200 && res->body == "ok") << (res ? res->body : "no answer");
    return Steady::now();
  }
  [[nodiscard]] WorkerView view(std::size_t id) const { return program->workers.views().at(id); }

  std::unique_ptr<Program> program;
  std::vector<Worker*> workers;
  std::thread serving;
  std::vector<std::jthread> tasks;
};

/// Waits up to a minute for `done`; the seconds it took, or none.
template <class F>
std::optional<double> secondsUntil(F done, Steady::time_point since = Steady::now()) {
  while (!done()) {
    if (Steady::now() - since > 60s) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return std::chrono::duration<double>(Steady::now() - since).count();
}

void report(const char* what, std::optional<double> seconds) {
  ASSERT_TRUE(seconds) << what << ": not within a minute";
  std::printf("%s: %.3f s\n", what, *seconds);
  ::testing::Test::RecordProperty(what, fmt::format("{:.3f}", *seconds));
}

TEST(Cards, OneSwitchedOffThroughTheConsoleAndConfigJsonThenBackOnWithoutARestart) {
  auto list = listGPUs();
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_EQ(list->size(), 2u) << "run with POCL_DEVICES=\"pthread pthread\"";
  TestRoom room("cards-device");
  const auto searching = [](Rig& rig, CountedDevice& device, std::size_t id) {
    const int before = device.searches[id];
    return [&rig, &device, id, before] {
      return device.searches[id] > before + 1 && rig.view(id).status == zh::statusMining;
    };
  };

  std::string offCard;
  {
    CountedDevice device;
    Rig rig(room, device);
    offCard = rig.workers[1]->card;
    auto first = searching(rig, device, 0);
    auto second = searching(rig, device, 1);
    ASSERT_TRUE(secondsUntil([&] { return first() && second(); }));
    ASSERT_TRUE(secondsUntil([&] { return device.chosenFor(0, 2) && device.chosenFor(1, 2); }));

    const auto clicked = rig.switchCard(1, false);
    report("switched off: the card stops searching",
           secondsUntil([&] { return rig.view(1).status == zh::statusCardOff && rig.view(1).epoch == -1; },
                        clicked));
    const int stoppedAt = device.searches[1];
    ASSERT_TRUE(secondsUntil([&] { return device.chosenFor(0, 1); }))
        << "the card left chooses for itself alone";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(device.searches[1], stoppedAt) << "a card left out searches nothing";
    EXPECT_GT(device.searches[0], 0);
    EXPECT_TRUE(cardDisabled(rig.program->settings.settings(), offCard));
  }
  auto saved = platform::readFile(room.file("config.json"));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(nlohmann::json(offCard).dump()), std::string::npos) << *saved;

  // The next start reads the switch from config.json: the card is never opened.
  CountedDevice device;
  Rig rig(room, device);
  ASSERT_EQ(rig.workers[1]->card, offCard) << "the same card after a restart";
  ASSERT_TRUE(secondsUntil(searching(rig, device, 0)));
  ASSERT_TRUE(secondsUntil([&] { return device.chosenFor(0, 1); }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(device.opens[1], 0);
  EXPECT_EQ(device.searches[1], 0);
  EXPECT_FALSE(rig.workers[1]->session) << "no context, no buffers";
  EXPECT_EQ(rig.view(1).status, zh::statusCardOff);

  const auto clicked = rig.switchCard(1, true);
  report("switched on: the card opens", secondsUntil([&] { return device.opens[1] > 0; }, clicked));
  report("switched on: the card searches", secondsUntil(searching(rig, device, 1), clicked));
  EXPECT_TRUE(rig.workers[1]->session);
  ASSERT_TRUE(secondsUntil([&] { return device.chosenFor(0, 2) && device.chosenFor(1, 2); }))
      << "both cards choose for two";
  EXPECT_EQ(platform::readFile(room.file("config.json"))->find(offCard), std::string::npos);
}

}  // namespace
