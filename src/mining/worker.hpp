#pragma once
// One worker per usable GPU: the device it drives, what the console shows of it, the checks
// that hold its results to the processor reference, and the mining loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "app/result.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/thread_safety.hpp"
#include "chain/binding.hpp"
#include "gpu/gpu.hpp"
#include "gpu/sensors.hpp"
#include "mining/gas_monitor.hpp"
#include "mining/mining_state.hpp"
#include "mining/submit.hpp"

namespace cairn {

/// What a worker is doing; the console shows it as the text statusText makes.
enum class WorkerState {
  idle,            ///< mining is off, or nothing to do
  paused,          ///< the wallet cannot pay for a proof's gas
  waitingForJob,   ///< mining is on but no job is published yet
  opening,         ///< opening the device session and building the kernels
  selfTesting,     ///< proving the device against the reference vectors
  buildingTable,   ///< building the table of `epoch`
  capReached,      ///< this epoch's proofs are all submitted
  mining,          ///< searching
  cannotMine,      ///< stopped for good: `reason` (too little memory, ...)
  failedTooOften,  ///< stopped after five rebuilds in a row
  retrying,        ///< failed; the session is rebuilt after a pause
  untrusted,       ///< stopped: its results disagreed with the processor
};

/// A worker's state with what its text names.
struct workerStatus {
  workerStatus(WorkerState s = WorkerState::idle, std::uint64_t e = 0, std::string why = {})
      : state(s), epoch(e), reason(std::move(why)) {}
  WorkerState state;
  std::uint64_t epoch;  ///< buildingTable: the epoch whose table is built
  std::string reason;   ///< cannotMine: why
};

/// The Chinese text the console shows for a status.
[[nodiscard]] std::string statusText(const workerStatus& s);

/// What a worker shares with the console, the health monitor and the other workers' difficulty
/// choice; read and written only through worker::locked.
struct WorkerShared {
  workerStatus status;
  std::string fatal;           ///< why this GPU's results are untrusted; empty while healthy
  double hashrate = 0;         ///< smoothed nonces per second; 0 until measured
  std::int64_t epoch = -1;     ///< epoch whose table the GPU holds; -1 for none
  OptBig diff;                 ///< difficulty mined at
  std::int64_t found = 0;      ///< solutions confirmed on the processor (also those dropped later)
  SensorReading sensors;       ///< the card's latest figures, each none while unknown
  bool sensorsStale = false;   ///< the last read hung: the figures are from before it
  std::int64_t dutyCap = 100;  ///< percent the temperature limit leaves the card
};

class worker {
 public:
  std::int64_t id = 0;            ///< position in the worker list, from 0 in discovery order; fixed
  gpu g;                          ///< the device and its session, used only by this worker's task
  std::string name;               ///< the device's name from discovery; fixed
  std::uint32_t vendorId = 0;     ///< the device's PCI vendor from discovery; fixed
  std::optional<PciAddress> pci;  ///< the device's PCI address from discovery; fixed

  // The worker's own task alone touches these.
  bool opened = false;  ///< session opened and kernels built
  bool tested = false;  ///< start-up self-test passed

  /// Returns what `f` returns when given the shared figures under the worker's lock. The lock
  /// is a leaf: `f` takes no other lock and keeps no reference past its return.
  template <class F>
  auto locked(F f) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return f(shared_);
  }

 private:
  Mutex mu_;
  WorkerShared shared_ GUARDED_BY(mu_);
};

/// The results the checks read from the device. Empty members read the device itself (the
/// GPU operations readElements and hits); a test sets them to stand-ins that corrupt one result.
struct deviceReads {
  std::function<Result<std::vector<Hash32>>(gpu&, std::span<const std::uint32_t>)> elements;
  std::function<Result<std::vector<Hash32>>(gpu&, std::uint64_t, std::uint32_t, const Hash32&)> hits;
};

/// What the console shows of one worker, copied under its lock.
struct workerView {
  std::string name;
  std::string status;  ///< statusText of the state
  double rate = 0;
  std::int64_t epoch = -1;  ///< -1: no table
  std::string diff;         ///< decimal; "" when none
  std::int64_t found = 0;
  std::string fatal;
  WorkerState state = WorkerState::idle;
  SensorReading sensors;
  bool sensorsStale = false;
  std::int64_t dutyCap = 100;
};

/// The workers, one per usable GPU in discovery order. Records are only appended (at start-up)
/// and never removed, so a reference to one stays valid. mu guards the list alone and is never
/// held while a worker's own lock is taken.
class WorkerList {
 public:
  worker& add(gpu g) EXCLUDES(mu);
  [[nodiscard]] std::vector<worker*> all() const EXCLUDES(mu);
  [[nodiscard]] std::size_t size() const EXCLUDES(mu);
  /// Workers whose results are trusted (empty fatal text); stopped ones still count.
  [[nodiscard]] std::int64_t trusted() const EXCLUDES(mu);
  [[nodiscard]] std::vector<workerView> views() const EXCLUDES(mu);

 private:
  mutable Mutex mu;
  std::vector<std::unique_ptr<worker>> list_ GUARDED_BY(mu);
};

/// Proves the worker's open session against the embedded vectors (those with tables up to
/// 2^24 elements, one table build per size and height), logs the count, and sizes the
/// session for the chain's table of `tableSize` elements. A disagreement is a GpuFailure::selfTest,
/// lack of memory a GpuFailure::hard. A stop request ends it between two tables.
[[nodiscard]] Status startupSelfTest(worker& w, std::uint32_t tableSize, Log& log,
                                     const deviceReads& reads = {}, const std::stop_token& stop = {});

/// Compares eight elements of the table just built for `height` (the first, the last and six
/// random ones) and the hits of eight random nonces with the processor; GpuFailure::selfTest on a
/// difference.
[[nodiscard]] Status epochCheck(worker& w, std::uint32_t height, const deviceReads& reads = {});

/// Searches `batch` nonces from `start` on the worker's device (the GPU operation, or a test's).
using SearchFn = std::function<Result<Found>(gpu& g, std::uint64_t start, std::uint32_t batch,
                                             const Hash32& msg, const Hash32& target)>;

/// The device steps of the mining loop and its rebuilds. Each is the GPU operation (or check) of
/// its name; a test sets stand-ins, such as a device that fails a number of times.
struct WorkerDevice {
  std::function<Status(gpu& g, std::uint32_t tableSize)> open = [](gpu& g, std::uint32_t n) {
    return cairn::open(g, n);
  };
  std::function<Status(worker& w, std::uint32_t tableSize, Log& log, const std::stop_token& stop)> selfTest =
      [](worker& w, std::uint32_t n, Log& log, const std::stop_token& stop) {
        return startupSelfTest(w, n, log, {}, stop);
      };
  std::function<Status(gpu& g, std::uint32_t height)> buildTable = [](gpu& g, std::uint32_t height) {
    return cairn::buildTable(g, height);
  };
  std::function<Status(worker& w, std::uint32_t height)> epochCheck = [](worker& w, std::uint32_t height) {
    return cairn::epochCheck(w, height);
  };
  std::function<double(gpu& g)> autotune = [](gpu& g) { return cairn::autotune(g); };
  SearchFn search = [](gpu& g, std::uint64_t start, std::uint32_t batch, const Hash32& msg,
                       const Hash32& target) { return cairn::search(g, start, batch, msg, target); };
  std::function<void(gpu& g)> close = [](gpu& g) { cairn::close(g); };
};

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
  WorkerDevice device = WorkerDevice();
  /// What the worker's naps and back-offs wait through.
  Clock& clock = systemClock();
};

/// The difficulty a worker mines at: the rig's P solutions per epoch at hash rate h, duty u and
/// N trusted workers; the test difficulty when set; at least MinDiff, at least 1, at most 2^128.
[[nodiscard]] mpz_class chooseDifficulty(double h, double u, std::uint64_t epochLength, std::int64_t n,
                                         std::int64_t p, const OptBig& testDifficulty, const OptBig& minDiff);

/// Makes the workers of the listed devices (a discrete GPU excludes the integrated ones) and
/// logs each; sets devErr when none can mine.
void makeWorkers(WorkerEnv& env, Result<std::vector<gpu>> devices);
/// Starts one task per worker, running `run`; the tasks end only on a stop request.
[[nodiscard]] std::vector<std::jthread> startWorkers(WorkerEnv& env);
/// The entry sequence's step: discovery, the workers, their tasks.
[[nodiscard]] std::vector<std::jthread> setupWorkers(WorkerEnv& env);

/// The status of a worker that is not mining.
[[nodiscard]] workerStatus statusIdle(WorkerEnv& env);
void setStatus(worker& w, workerStatus status);

/// The mining loop; returns only with an error (or once `stop` is requested).
[[nodiscard]] Status mine(worker& w, WorkerEnv& env, const std::stop_token& stop = {});
/// The worker task: mines, rebuilding after ordinary errors at most five times.
void run(worker& w, WorkerEnv& env, const std::stop_token& stop = {});

/// Marks the worker's device as computing wrongly and logs why.
void setFatal(worker& w, const std::string& text, Log& log);

}  // namespace cairn
