#pragma once
// The program assembled: every owner of its state, the wallet switch's listeners, the wake-ups
// between the tasks, and each task's narrow view of the owners. One function makes it, for the
// real program and for the tests alike, so that a listener or a wake-up cannot be wired in one
// place and forgotten in another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/files.hpp"
#include "app/log.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/queues.hpp"
#include "base/result.hpp"
#include "chain/binding.hpp"
#include "chain/rpc.hpp"
#include "chain/tx_send.hpp"
#include "console/bound_chain.hpp"
#include "console/env.hpp"
#include "console/server.hpp"
#include "gpu/gpu.hpp"
#include "gpu/sensors.hpp"
#include "keystore/keystore.hpp"
#include "mining/device_ops.hpp"
#include "mining/epoch_open.hpp"
#include "mining/gas_monitor.hpp"
#include "mining/health.hpp"
#include "mining/job_loop.hpp"
#include "mining/mining_state.hpp"
#include "mining/submit.hpp"
#include "mining/watchdog.hpp"
#include "mining/worker.hpp"
#include "mining/worker_task.hpp"
#include "rewards/rewards.hpp"

namespace cairn {

/// The devices the workers are made for.
using DiscoverFn = std::function<Result<std::vector<GpuDevice>>()>;
/// The cards' sensor sources; those that cannot be had leave their reason in `missing`.
using SensorSourcesFn =
    std::function<std::vector<std::unique_ptr<SensorSource>>(std::vector<std::string>& missing)>;

/// What the program is made of beyond its own owners: where its files live and the log that
/// writes there, the JSON-RPC endpoints, the console's port, the clock, and the system's devices
/// and sensors. The program passes its machine's; a test passes stand-ins.
struct ProgramParts {
  const Files& files;
  Log& log;
  RpcConfig rpc;
  /// 0 picks a free port.
  int consolePort = 0;
  /// CAIRN_TEST_DIFFICULTY, honoured only in test mode; none otherwise.
  OptBig testDifficulty = std::nullopt;
  Clock& clock = systemClock();
  DeviceOps& device = openclDevice();
  DiscoverFn discover = listGPUs;
  SensorSourcesFn sensors = systemSensorSources;
  /// Run by the supervisor (cairnrig/supervisor.hpp): a card that stays hung ends the run so
  /// that the supervisor starts the program again.
  bool supervised = false;
  /// Which start under the supervisor this is, from 1; a later one says so in the log.
  std::int64_t start = 1;
  /// Mining was on when the previous start ended: a later start switches it on again once the
  /// chain is bound, if a wallet is loaded and a card found.
  bool resumeMining = false;
  /// Supervised: told as a card stays hung, before the run begins to end.
  std::function<void()> givingUp = nullptr;
};

/// How a run of the program ended.
enum class RunEnd {
  stopped,        ///< asked to stop
  cardStaysHung,  ///< a card stayed hung (supervised only): the supervisor is to start it again
};

/// The program: its owners, which live as long as it does, and each task's view of them. The
/// views hold references into the program; the chain's parameters they name are those of
/// bindChain, which comes before any task starts.
class Program {
 public:
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  /// Binds the console's port; false when it cannot be had (another miner holds it).
  [[nodiscard]] bool bindConsole();
  /// The binding check passed: the lane signs for this chain, the console and every task read
  /// its parameters from here on.
  void bindChain(const ChainParams& params);
  /// Discovers the devices, makes the workers and starts every task; after bindChain.
  [[nodiscard]] std::vector<std::jthread> startTasks();
  /// The program's life after the console is bound: the metrics listener throughout, the binding
  /// check until it passes, the tasks until `stop` (or, supervised, until a card stays hung),
  /// then the tasks stopped in order (the workers first, the lane's grace for a transaction in
  /// flight, every task joined but the workers whose card is hung).
  RunEnd run(const std::stop_token& stop);
  /// Whether run left the task of a hung card running (detached, inside a call that may never
  /// return): the program must then end without destroying what that task still refers to.
  [[nodiscard]] bool leftHungTasks() const { return leftHungTasks_; }

  const Files& files;
  Log& log;
  Clock& clock;

  Session session;
  MiningState mining;
  RewardState rewards;
  WakeSignal rewardWake;
  GasState gas;
  WakeSignal gasWake;
  WakeSignal metricsWake;
  SolutionQueue solutionQueue{solutionQueueRoom};
  WorkerList workers;
  RpcClient rpc;
  SettingsStore settings;
  Sender sender;
  KeyStore keys;
  BoundChain boundChain;
  /// The bound chain's parameters; zero until bindChain.
  ChainParams chain;

  // Each task's view.
  RewardEnv rewardEnv;
  ConsoleEnv console;
  ConsoleServer server;
  WorkerEnv workerEnv;
  EpochOpener opener;
  JobLoopEnv jobEnv;
  SubmitEnv submitEnv;
  GasEnv gasEnv;
  HealthEnv healthEnv;
  WatchdogEnv watchdogEnv;

 private:
  friend std::unique_ptr<Program> makeProgram(ProgramParts parts);
  explicit Program(ProgramParts& parts);
  /// A later start under the supervisor: mining on again if it was on before.
  void resumeAfterRestart();

  DiscoverFn discover_;
  SensorSourcesFn sensors_;
  std::int64_t start_;
  bool resumeMining_;
  /// Requested by the stop given to run, or by a card that stays hung.
  std::stop_source ending_;
  std::atomic<bool> staysHung_ = false;
  bool leftHungTasks_ = false;
};

/// Makes the program of these parts: reads the settings and the key it finds in its folder, wires
/// the wallet switch's listeners and the wake-ups, and makes every task's view. Nothing runs yet.
[[nodiscard]] std::unique_ptr<Program> makeProgram(ProgramParts parts);

/// What a transaction in flight gets to reach its receipt once the program is asked to stop;
/// Windows ends a closed console's process about 5 s after the request.
inline constexpr auto stopGrace = std::chrono::seconds(4);

}  // namespace cairn
