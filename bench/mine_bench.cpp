// The worker loop's overhead: nonces per second searched by the worker's task against raw
// searches of the same batch size on the same table, in one run, on the first OpenCL device:
//   CAIRN_CL_DEVICE_TYPE=cpu build/bench/mine_bench [SECONDS]
// SECONDS (default 60) each for the loop and the raw searches, in six alternating slices. Duty 100, a
// difficulty so high that no solution is found (the re-check and queue are rare by design).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/files.hpp"
#include "app/log.hpp"
#include "chain/contracts.hpp"
#include "mining/worker_task.hpp"
#include "platform/platform.hpp"
#include "pow/autolykos.hpp"

using namespace cairn;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t table = 1u << 20;
constexpr Address wallet = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"_address;

/// The OpenCL device without the self-test: the vectors are the tests' business, not the
/// benchmark's.
struct Untested : OpenclDevice {
  Status selfTest(Worker& w, std::uint32_t tableSize, Log&, const std::stop_token&) override {
    return w.session->resize(tableSize);
  }
};

WorkerState stateOf(Worker& w) {
  return w.locked([](const WorkerShared& s) { return s.status.state; });
}

void waitFor(Worker& w, WorkerState state) {
  while (stateOf(w) != state) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

/// Nonces per second that the task, mining again, searches over `d`; then it is idle again.
double mineRate(Worker& w, WorkerEnv& env, std::chrono::seconds d) {
  env.session.setRunning(true);
  waitFor(w, WorkerState::mining);
  // Both ends at the moment a batch is counted, so the span holds whole batches only.
  auto nextCount = [&] {
    const auto h = env.mining.hashCount();
    while (env.mining.hashCount() == h) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::pair{env.mining.hashCount(), Steady::now()};
  };
  const auto [h0, t0] = nextCount();
  std::this_thread::sleep_for(d);
  const auto [h1, t1] = nextCount();
  // Once the task shows it idle it leaves the session alone until mining is on again.
  env.session.setRunning(false);
  waitFor(w, WorkerState::idle);
  return static_cast<double>(h1 - h0) / std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::initCryptoLibraries()) return 1;
  const auto seconds = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
  Files files{"/tmp"};
  Log log(files);
  ChainParams params;
  params.chainId = 56;
  params.epochLength = 3600;
  params.tableSize = table;
  Session session;
  SettingsStore settings(files, log);
  MiningState mining;
  GasState gas;
  SolutionQueue queue(solutionQueueRoom);
  WorkerList workers;
  Untested device;
  WorkerEnv env{params, session, settings, log, mining, gas, queue, workers, mpz_class(1) << 100, device};
  session.onWalletSwitch([&](const std::optional<WalletId>& w) { mining.onWalletSwitch(w); });
  session.switchWallet(WalletId{wallet, 1});

  auto list = listGPUs();
  if (!list || list->empty()) {
    std::fprintf(stderr, "no OpenCL device\n");
    return 1;
  }
  Worker& w = workers.add(std::move(list->front()));
  EpochState state;
  state.challenge[0] = 0x5a;
  state.minDiff = 1000;
  auto job = std::make_shared<const Job>(Job{3, state, 0, {wallet}});
  (void)mining.publishJob(job);
  std::jthread task([&](const std::stop_token& stop) { runWorker(w, env, stop); });

  (void)mineRate(w, env, std::chrono::seconds(1));  // opens the session, builds the table and tunes the batch
  if (!w.session) return 1;

  const Hash32 msg = jobHeader(56, miningAddr, 3, wallet, 0, mpz_class(1) << 100, state.challenge);
  const Hash32 target = *targetFor(mpz_class(1) << 100);
  std::uint64_t start = 1ull << 40;
  // Alternating slices, so that what the shared machine gives the process changes both alike.
  constexpr int rounds = 6;
  const auto slice = seconds / (2 * rounds);
  double loopSum = 0, rawSum = 0;
  for (int i = 0; i < rounds; ++i) {
    loopSum += mineRate(w, env, slice);
    std::uint64_t searched = 0;
    const auto t0 = Steady::now();
    while (Steady::now() - t0 < slice) {
      if (!w.session->search(start, w.batch, msg, target)) return 1;
      start += w.batch;
      searched += w.batch;
    }
    rawSum += static_cast<double>(searched) / std::chrono::duration<double>(Steady::now() - t0).count();
  }
  const double loop = loopSum / rounds, raw = rawSum / rounds;
  std::printf("| device | table | batch | raw search, nonces/s | mine, nonces/s | mine / raw |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %s | 2^20 | %u | %.0f | %.0f | %.1f %% |\n", w.name.c_str(), w.batch, raw, loop,
              100 * loop / raw);
  return 0;
}
