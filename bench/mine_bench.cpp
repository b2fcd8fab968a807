// The worker loop's overhead: nonces per second searched by `mine` against raw `search` calls
// of the same batch size on the same table, in one run, on the first OpenCL device:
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
#include "mining/worker.hpp"
#include "platform/platform.hpp"
#include "pow/autolykos.hpp"

using namespace cairn;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t table = 1u << 20;
constexpr Address wallet = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"_address;

/// Nonces per second that `mine` searches over `d`, once its table is built.
double mineRate(worker& w, WorkerEnv& env, std::chrono::seconds d) {
  std::jthread task([&](const std::stop_token& stop) { (void)mine(w, env, stop); });
  while (true) {
    if (w.locked([](const WorkerShared& s) { return s.status.state == WorkerState::mining; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Both ends at the moment a batch is counted, so the span holds whole batches only.
  auto nextCount = [&] {
    const auto h = env.mining.hashCount.load();
    while (env.mining.hashCount.load() == h) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::pair{env.mining.hashCount.load(), Steady::now()};
  };
  const auto [h0, t0] = nextCount();
  std::this_thread::sleep_for(d);
  const auto [h1, t1] = nextCount();
  task.request_stop();
  task.join();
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
  WorkerEnv env{params, session, settings, log, mining, gas, queue, workers, mpz_class(1) << 100};
  session.onWalletSwitch([&](const std::optional<WalletId>& w) { mining.onWalletSwitch(w); });
  session.switchWallet(WalletId{wallet, 1});

  auto list = listGPUs();
  if (!list || list->empty()) {
    std::fprintf(stderr, "no OpenCL device\n");
    return 1;
  }
  worker& w = workers.add(std::move(list->front()));
  if (!open(w.g, table)) return 1;
  w.opened = w.tested = true;  // the vectors are the tests' business, not the benchmark's
  epochState state;
  state.challenge[0] = 0x5a;
  state.minDiff = 1000;
  auto job = std::make_shared<const jobT>(jobT{3, state, 0, wallet});
  (void)mining.publishJob(job);
  session.setRunning(true);

  (void)mineRate(w, env, std::chrono::seconds(1));  // builds the table and tunes the batch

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
      if (!search(w.g, start, w.g.batch, msg, target)) return 1;
      start += w.g.batch;
      searched += w.g.batch;
    }
    rawSum += static_cast<double>(searched) / std::chrono::duration<double>(Steady::now() - t0).count();
  }
  const double loop = loopSum / rounds, raw = rawSum / rounds;
  std::printf("| device | table | batch | raw search, nonces/s | mine, nonces/s | mine / raw |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %s | 2^20 | %u | %.0f | %.0f | %.1f %% |\n", w.name.c_str(), w.g.batch, raw, loop,
              100 * loop / raw);
  close(w.g);
  return 0;
}
