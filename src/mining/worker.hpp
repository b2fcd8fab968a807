#pragma once
// One worker per usable GPU: the device it drives and its session, what the console shows of
// it, and the list of workers. Its task is in mining/worker_task.hpp; what the task asks of
// the device, in mining/device_ops.hpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "base/bytes.hpp"
#include "base/thread_safety.hpp"
#include "gpu/gpu.hpp"
#include "gpu/sensors.hpp"
#include "gpu/session.hpp"
#include "mining/mining_state.hpp"

namespace cairn {

/// What a worker is doing; the console shows it as the text statusText makes.
enum class WorkerState {
  idle,            ///< mining is off, or nothing to do
  paused,          ///< the wallet cannot pay for a proof's gas
  priceHigh,       ///< the gas price is above the user's ceiling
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
  tooHot,          ///< not searching until the card has cooled below the stop limit
  off,             ///< left out of mining by the user: the device is not opened
  hung,            ///< a device call has not returned long past its expected time: `reason` names it
};

/// The device calls the watchdog times, each with a limit of its own (mining/watchdog.hpp).
enum class DeviceStep { open, selfTest, buildTable, search };

/// A device call under way, as its worker announced it before the call.
struct StepUnderWay {
  DeviceStep step = DeviceStep::open;
  std::chrono::steady_clock::time_point began;
  /// What the call should take, where the worker knows (a batch at its measured rate).
  std::optional<std::chrono::nanoseconds> expected;
};

/// A worker's state with what its text names.
struct WorkerStatus {
  WorkerStatus(WorkerState s = WorkerState::idle, std::uint64_t e = 0, std::string why = {})
      : state(s), epoch(e), reason(std::move(why)) {}
  WorkerState state;
  std::uint64_t epoch;  ///< buildingTable: the epoch whose table is built
  std::string reason;   ///< cannotMine: why
};

/// The Chinese text the console shows for a status.
[[nodiscard]] std::string statusText(const WorkerStatus& s);

/// What a worker shares with the console, the health monitor and the other workers' difficulty
/// choice; read and written only through Worker::locked.
struct WorkerShared {
  WorkerStatus status;
  std::string fatal;                 ///< why this GPU's results are untrusted; empty while healthy
  double hashrate = 0;               ///< smoothed nonces per second; 0 until measured
  std::int64_t epoch = -1;           ///< epoch whose table the GPU holds; -1 for none
  OptBig diff;                       ///< difficulty mined at
  std::int64_t found = 0;            ///< solutions confirmed on the processor (also those dropped later)
  SensorReading sensors;             ///< the card's latest figures, each none while unknown
  bool sensorsStale = false;         ///< the last read hung: the figures are from before it
  std::int64_t dutyCap = 100;        ///< percent the temperature limit leaves the card
  bool heatStopped = false;          ///< above the stop limit: the card searches no more until it cools
  std::uint64_t hashes = 0;          ///< nonces this card searched since start; only grows
  std::optional<StepUnderWay> step;  ///< the device call under way; none between calls
  /// When the watchdog found the call under way past its limit; none while the card answers.
  std::optional<std::chrono::steady_clock::time_point> hungSince;
};

class Worker {
 public:
  std::int64_t id = 0;            ///< position in the worker list, from 0 in discovery order; fixed
  GpuDevice device;               ///< the device as discovery found it; fixed
  std::string name;               ///< the device's name from discovery; fixed
  std::uint32_t vendorId = 0;     ///< the device's PCI vendor from discovery; fixed
  std::optional<PciAddress> pci;  ///< the device's PCI address from discovery; fixed
  std::string card;               ///< the identity the settings leave the card out by (cardIdentity); fixed

  // The worker's own task alone touches these.
  /// The session on the device: opened by the task's first step, released after an ordinary or
  /// a hard error and at the stop; none while closed.
  std::optional<DeviceSession> session;
  std::uint32_t batch = 0;  ///< nonces per search launch, chosen by the first autotune; kept across sessions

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

void setStatus(Worker& w, WorkerStatus status);
/// Marks the worker's device as computing wrongly and logs why.
void setFatal(Worker& w, const std::string& text, Log& log);

/// What the console shows of one worker, copied under its lock.
struct WorkerView {
  std::string name{};
  std::string status{};     ///< statusText of the state
  double rate = 0;          ///< the smoothed rate while searching, 0 in every other state
  std::int64_t epoch = -1;  ///< -1: no table
  std::string diff{};       ///< decimal; "" when none
  std::int64_t found = 0;
  std::string fatal{};
  WorkerState state = WorkerState::idle;
  SensorReading sensors{};
  bool sensorsStale = false;
  std::int64_t dutyCap = 100;
  std::int64_t index = 0;  ///< the worker's id
  std::string pci{};       ///< the card's PCI address as text; "" when it has none
  bool heatStopped = false;
  std::uint64_t hashes = 0;  ///< nonces searched since start
  std::string card{};        ///< the worker's identity for the settings
  SubmitCounts proofs{};     ///< the submitter's outcomes of the proofs this card found
  bool hung = false;         ///< a device call has not returned long past its expected time
};

/// A card's identity across restarts: its PCI address where the driver tells it, which no card
/// added or removed elsewhere changes; else its name with its place among the cards of that name
/// without an address ("NAME #0", "NAME #1"), which only a card of the same model moves.
[[nodiscard]] std::string cardIdentity(const std::optional<PciAddress>& pci, std::string_view name,
                                       std::int64_t sameName);

/// The workers, one per usable GPU in discovery order. Records are only appended (at start-up)
/// and never removed, so a reference to one stays valid. mu guards the list alone and is never
/// held while a worker's own lock is taken.
class WorkerList {
 public:
  Worker& add(GpuDevice device) EXCLUDES(mu_);
  [[nodiscard]] std::vector<Worker*> all() const EXCLUDES(mu_);
  [[nodiscard]] std::size_t size() const EXCLUDES(mu_);
  /// The workers a difficulty counts: trusted (empty fatal text; stopped ones still count) and
  /// not left out by the settings.
  [[nodiscard]] std::int64_t inUse(const Settings& settings) const EXCLUDES(mu_);
  [[nodiscard]] std::vector<WorkerView> views() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::vector<std::unique_ptr<Worker>> list_ GUARDED_BY(mu_);
};

}  // namespace cairn
