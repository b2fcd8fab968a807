#pragma once
// The worker's task: opens its device's session, proves it against the reference vectors,
// builds each epoch's table and searches batch after batch, re-checking every solution on the
// processor before it queues it for the submitter; rebuilds the session after ordinary errors.

#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "chain/binding.hpp"
#include "gpu/gpu.hpp"
#include "mining/device_ops.hpp"
#include "mining/gas_monitor.hpp"
#include "mining/mining_state.hpp"
#include "mining/submit.hpp"
#include "mining/worker.hpp"

namespace cairn {

struct WorkerEnv {
  const ChainParams& chain;
  Session& session;
  SettingsStore& settings;
  Log& log;
  MiningState& mining;
  GasState& gas;
  SolutionQueue& solutions;
  WorkerList& workers;
  /// CAIRN_TEST_DIFFICULTY in test mode; none otherwise.
  OptBig testDifficulty;
  /// What the tasks ask of their devices.
  DeviceOps& device = openclDevice();
  /// What the worker's naps and back-offs wait through.
  Clock& clock = systemClock();
};

/// The difficulty a worker mines at: the rig's P solutions per epoch at hash rate h, duty u and
/// N trusted workers; the test difficulty when set; at least MinDiff, at least 1, at most 2^128.
[[nodiscard]] mpz_class chooseDifficulty(double h, double u, std::uint64_t epochLength, std::int64_t n,
                                         std::int64_t p, const OptBig& testDifficulty, const OptBig& minDiff);

/// Makes the workers of the listed devices (a discrete GPU excludes the integrated ones) and
/// logs each; sets devErr when none can mine.
void makeWorkers(WorkerEnv& env, Result<std::vector<GpuDevice>> devices);
/// Starts one task per worker, running `runWorker`; the tasks end only on a stop request.
[[nodiscard]] std::vector<std::jthread> startWorkers(WorkerEnv& env);
/// The entry sequence's step: discovery, the workers, their tasks.
[[nodiscard]] std::vector<std::jthread> setupWorkers(WorkerEnv& env);

/// The status of a worker that is not mining.
[[nodiscard]] WorkerStatus statusIdle(WorkerEnv& env);

/// The worker task: mines while mining is on, rebuilding the session after ordinary errors at
/// most five times in its life; returns once it stops for good or `stop` is requested.
void runWorker(Worker& w, WorkerEnv& env, const std::stop_token& stop = {});

}  // namespace cairn
