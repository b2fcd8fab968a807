#pragma once
// The balance and gas monitor: the wallet's BNB balance and the network gas price, and the
// pause of mining while the balance cannot pay for one more proof.

#include <chrono>
#include <stop_token>

#include "app/log.hpp"
#include "app/session.hpp"
#include "base/bytes.hpp"
#include "base/queues.hpp"
#include "base/thread_safety.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// What the console shows of the monitor, copied under its lock.
struct GasView {
  OptBig bnbBalance;  ///< wei at the latest block; none before the first reading
  OptBig gasPrice;    ///< wei; none before the first reading
  bool paused = false;
};

/// The monitor's readings and the pause. stateMu_ guards every member; a leaf lock.
class GasState {
 public:
  /// Mining is paused for lack of gas money.
  [[nodiscard]] bool paused() const EXCLUDES(stateMu_);
  [[nodiscard]] GasView view() const EXCLUDES(stateMu_);
  /// Stores a pair of readings and the pause they decide; returns the pause before.
  bool record(const mpz_class& balance, const mpz_class& price, bool pause) EXCLUDES(stateMu_);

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
};

/// One pass of the monitor: reads balance and price for the loaded wallet, updates the pause
/// and logs a change. Returns how long to wait before the next pass (15 s while paused).
std::chrono::seconds gasPass(GasEnv& env);

/// The monitor task: a pass at once, then one after each wait (through the clock) or gasWake
/// signal, until `stop`.
void gasLoop(GasEnv env, const std::stop_token& stop = {});

}  // namespace cairn
