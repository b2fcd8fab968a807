#pragma once
// What the console's routes read and call: the program's owners and mining's figures.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/log.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/queues.hpp"
#include "console/bound_chain.hpp"
#include "keystore/keystore.hpp"
#include "mining/mining_state.hpp"
#include "mining/worker.hpp"
#include "rewards/rewards.hpp"

namespace cairn {

/// One worker as the console shows it.
using WorkerFigures = WorkerView;

/// Mining's figures for one state document, copied under the owners' locks.
struct MiningFigures {
  std::vector<WorkerFigures> workers;  ///< in discovery order
  double avgRate = 0;                  ///< one-minute average, hashes per second
  std::int64_t accepted = 0;
  std::int64_t rejected = 0;
  std::int64_t stale = 0;
  std::int64_t removed = 0;             ///< mined, then taken away by a reorganisation
  std::int64_t submittedThisEpoch = 0;  ///< of the epoch asked for; 0 when none asked
  bool paused = false;
  /// Paused for a gas price above the ceiling; `paused` is the pause for lack of gas money.
  bool gasPriceHigh = false;
  OptBig bnbBalance;           ///< wei; none until the gas monitor read it
  OptBig gasPrice;             ///< wei; none until read
  std::string avgGas;          ///< decimal mean gas of recent proofs; "" when none yet
  std::int64_t clockSkew = 0;  ///< chain time minus local time, seconds
};

/// Fills the figures; `epoch` is the current job's, for submittedThisEpoch.
using MiningFiguresFn = std::function<MiningFigures(std::optional<std::uint64_t> epoch)>;

/// Everything the console's routes read and call. Made with the program; lives as long as it.
struct ConsoleEnv {
  Log& log;
  Session& session;
  SettingsStore& settings;
  KeyStore& keys;
  MiningState& mining;
  RewardState& rewards;
  const BoundChain& chain;
  /// What a claim or withdrawal works with; its chain parameters are valid once `chain` is bound.
  const RewardEnv& rewardTx;
  WakeSignal& gasWake;
  WakeSignal& rewardWake;
  /// The settings request changed the metrics listener's address.
  WakeSignal& metricsWake;
  MiningFiguresFn figures;
  bool testMode = false;
  /// The local time of the state document.
  const Clock& clock = systemClock();
  /// When the program was made, for its uptime.
  std::chrono::steady_clock::time_point startedAt = clock.steadyNow();
};

}  // namespace cairn
