// The mining loop on the PoCL processor device: solutions re-checked on the processor before
// they are queued, a device that reports a nonce the processor refuses is stopped for good, and
// a card that stops searching shows no rate.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/messages_zh.hpp"
#include "chain/contracts.hpp"
#include "console/metrics.hpp"
#include "console/state.hpp"
#include "device.hpp"
#include "mining/device_ops.hpp"
#include "pow/autolykos.hpp"
#include "worker_rig.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

constexpr std::uint32_t table = 1u << 16;
constexpr std::uint64_t wrongNonce = 0x3039;

/// The OpenCL device, taken as tested (it is proved against the reference vectors elsewhere),
/// whose search reports one nonce the device never found behind its own.
struct WrongNonce : OpenclDevice {
  std::size_t real = 0;  ///< the nonces the device found in the last batch
  Status selfTest(Worker& w, std::uint32_t tableSize, Log&, const std::stop_token&) override {
    return w.session->resize(tableSize);
  }
  Result<Found> search(Worker& w, std::uint64_t start, std::uint32_t batch, const Hash32& msg,
                       const Hash32& target) override {
    auto found = OpenclDevice::search(w, start, batch, msg, target);
    if (found) {
      real = found->nonces.size();
      found->nonces.push_back(wrongNonce);
    }
    return found;
  }
};

TEST(Mine, AWrongNonceStopsTheWorkerForGood) {
  WrongNonce device;
  WorkerRig rig{"worker-device", device};
  rig.params.tableSize = table;
  rig.env.testDifficulty = mpz_class(4096);
  TestRoom& room = rig.room;
  Session& session = rig.session;
  MiningState& mining = rig.mining;
  SolutionQueue& queue = rig.queue;
  WorkerList& workers = rig.workers;

  auto list = listGPUs();
  ASSERT_TRUE(list) << list.error().text;
  Worker& w = workers.add(std::move(list->front()));
  session.switchWallet(walletLoaded);
  session.setRunning(true);
  EpochScript e;
  auto job =
      std::make_shared<const Job>(Job{e.epoch, {e.challenge, mpz_class(1000), {}, 0, {}}, 0, walletLoaded});
  ASSERT_TRUE(mining.publishJob(job));

  runWorker(w, rig.env);

  const std::string why = fmt::format(zh::solutionFailedCheck, 0x3039);
  auto view = workers.views().front();
  EXPECT_EQ(view.status, zh::statusUntrusted);
  EXPECT_EQ(view.fatal, why);
  EXPECT_EQ(view.diff, "4096");
  EXPECT_EQ(view.epoch, static_cast<std::int64_t>(e.epoch));
  EXPECT_EQ(view.rate, 0) << "an untrusted card searches no more";
  EXPECT_EQ(mining.hashCount(), w.batch);
  EXPECT_EQ(view.hashes, w.batch) << "the card's own count of the batch it searched";
  ASSERT_GT(device.real, 0u) << "a batch at difficulty 4096 holds solutions";
  EXPECT_EQ(view.found, static_cast<std::int64_t>(device.real));
  EXPECT_TRUE(w.session) << "an untrusted device keeps its session until the program ends";
  auto lines = room.log.logLines();
  EXPECT_NE(lines.back().find(why), std::string::npos) << lines.back();
  // A full queue drops the rest with one message.
  const std::size_t queued = std::min<std::size_t>(device.real, solutionQueueRoom);
  const bool full =
      std::ranges::any_of(lines, [](const std::string& l) { return l.ends_with(zh::submitQueueFull); });
  EXPECT_EQ(full, device.real > solutionQueueRoom);

  // What the worker queued before it stopped: each a true solution of its own job message.
  const Hash32 msg = jobHeader(56, miningAddr, e.epoch, wallet, 0, mpz_class(4096), e.challenge);
  const Hash32 target = *targetFor(4096);
  ElemBuf buf;
  ASSERT_EQ(queue.size(), queued);
  for (std::size_t i = 0; i < queued; ++i) {
    auto s = queue.take();
    EXPECT_EQ(s->job, job);
    EXPECT_EQ(s->diff, 4096);
    EXPECT_TRUE(meetsTarget(hitCPU(buf, s->nonce, static_cast<std::uint32_t>(e.epoch), table, msg), target));
    EXPECT_NE(s->nonce, wrongNonce);
  }
}

/// The OpenCL device as tested, whose third batch ends after the user pressed stop.
struct StopDuringSearch : OpenclDevice {
  Session* session = nullptr;
  std::atomic<int> batches{0};
  Status selfTest(Worker& w, std::uint32_t tableSize, Log&, const std::stop_token&) override {
    return w.session->resize(tableSize);
  }
  Result<Found> search(Worker& w, std::uint64_t start, std::uint32_t batch, const Hash32& msg,
                       const Hash32& target) override {
    auto found = OpenclDevice::search(w, start, batch, msg, target);
    if (++batches == 3) session->setRunning(false);
    return found;
  }
};

// The card reads 待机 with its last rate no more: the state document and the metrics page show 0
// from the moment its status changes, and its count of hashes stays what it searched.
TEST(Mine, AStoppedCardShowsNoRate) {
  StopDuringSearch device;
  WorkerRig rig{"worker-stop", device};
  device.session = &rig.session;
  rig.params.tableSize = table;
  rig.env.testDifficulty = mpz_class(1) << 40;  // next to no solutions to check
  auto list = listGPUs();
  ASSERT_TRUE(list) << list.error().text;
  Worker& w = rig.workers.add(std::move(list->front()));
  rig.session.switchWallet(walletLoaded);
  rig.session.setRunning(true);
  EpochScript e;
  ASSERT_TRUE(rig.mining.publishJob(
      std::make_shared<const Job>(Job{e.epoch, {e.challenge, mpz_class(1000), {}, 0, {}}, 0, walletLoaded})));

  std::jthread worker([&](const std::stop_token& stop) { runWorker(w, rig.env, stop); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto stopped = [&] {
    return device.batches >= 3 && rig.workers.views().front().state == WorkerState::idle;
  };
  while (!stopped() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(stopped()) << rig.workers.views().front().status;
  EXPECT_GT(w.locked([](const WorkerShared& shared) { return shared.hashrate; }), 0)
      << "kept for the next difficulty choice";

  const StateInputs in = gatherState(rig.program->console);
  const nlohmann::json doc = stateDocument(in);
  EXPECT_EQ(doc["workers"][0]["status"], zh::statusIdle);
  EXPECT_EQ(doc["workers"][0]["rate"], 0);
  EXPECT_EQ(doc["instRate"], 0);
  const std::string page = metricsText(in);
  const std::string labels = fmt::format("{{device=\"0\",name=\"{}\"}}", w.name);
  EXPECT_NE(page.find("cairnrig_device_hashrate_hashes_per_second" + labels + " 0\n"), std::string::npos)
      << page;
  EXPECT_NE(page.find(fmt::format("cairnrig_device_hashes_total{} {}\n", labels, 3ull * w.batch)),
            std::string::npos)
      << page;
  EXPECT_EQ(rig.mining.hashCount(), 3ull * w.batch);
}

}  // namespace
