// The mining loop on the PoCL processor device: solutions re-checked on the processor before
// they are queued, and a device that reports a nonce the processor refuses is stopped for good.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/messages_zh.hpp"
#include "chain/contracts.hpp"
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
  EXPECT_GT(view.rate, 0);
  EXPECT_EQ(mining.hashCount(), w.batch);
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
    EXPECT_EQ(s->card, w.id) << "the card whose counts its outcome joins";
    EXPECT_TRUE(meetsTarget(hitCPU(buf, s->nonce, static_cast<std::uint32_t>(e.epoch), table, msg), target));
    EXPECT_NE(s->nonce, wrongNonce);
  }
}

}  // namespace
