#pragma once
// The balance and gas monitor: the wallet's BNB balance and the network gas price, and the
// pauses of mining while the balance cannot pay for one more proof or the price is above the
// user's ceiling.

#include <chrono>
#include <optional>
#include <stop_token>

#include "app/log.hpp"
#include "app/session.hpp"
#include "base/bytes.hpp"
#include "base/queues.hpp"
#include "base/thread_safety.hpp"
#include "chain/rpc.hpp"
#include "chain/tx_send.hpp"

namespace cairn {

/// What the console shows of the monitor, copied under its lock.
struct GasView {
  OptBig bnbBalance;       ///< wei at the latest block; none before the first reading
  OptBig gasPrice;         ///< wei, as the node quoted it; none before the first reading
  bool paused = false;     ///< the balance cannot pay for one proof
  bool priceHigh = false;  ///< the gas price is above the ceiling
};

/// The two reasons to pause mining, each on its own.
struct GasPauses {
  bool balance = false;
  bool price = false;
};

/// The monitor's readings and the pauses. stateMu_ guards every member; a leaf lock.
class GasState {
 public:
  /// Mining is paused, for lack of gas money or for a gas price above the ceiling.
  [[nodiscard]] bool paused() const EXCLUDES(stateMu_);
  /// Mining is paused for a gas price above the ceiling.
  [[nodiscard]] bool priceHigh() const EXCLUDES(stateMu_);
  [[nodiscard]] GasView view() const EXCLUDES(stateMu_);
  /// Stores a pair of readings and the pauses they decide (a balance pause of none keeps the one
  /// in force); returns the pauses before.
  GasPauses record(const mpz_class& balance, const mpz_class& price, std::optional<bool> balancePause,
                   bool priceHigh = false) EXCLUDES(stateMu_);

 private:
  mutable Mutex stateMu_;
  GasView v_ GUARDED_BY(stateMu_);
};

struct GasEnv {
  RpcClient& rpc;
  Session& session;
  Log& log;
  GasState& gas;
  WakeSignal& gasWake;
  /// What the waits between passes wait through.
  Clock& clock = systemClock();
  /// The gas price ceiling in wei, asked at every pass (the settings' in the program).
  GasCeilingFn ceiling = defaultGasCeiling();
};

/// One pass of the monitor: reads balance and price for the loaded wallet, updates the pauses
/// and logs a change. Returns how long to wait before the next pass (15 s while paused).
std::chrono::seconds gasPass(GasEnv& env);

/// The monitor task: a pass at once, then one after each wait (through the clock) or gasWake
/// signal, until `stop`.
void gasLoop(GasEnv env, const std::stop_token& stop = {});

}  // namespace cairn
