// The balance and gas monitor task.

#include "mining/gas_monitor.hpp"

#include "app/constants.hpp"
#include "app/messages_zh.hpp"
#include "base/units.hpp"
#include "chain/reads.hpp"

namespace cairn {

using namespace std::chrono_literals;

namespace {
constexpr auto waitRunning = 60s;
// A user who has just paid in should not wait a whole minute to see mining resume.
constexpr auto waitPaused = 15s;
}  // namespace

bool GasState::paused() const {
  MutexLock lock(stateMu_);
  return v_.paused;
}

GasView GasState::view() const {
  MutexLock lock(stateMu_);
  return v_;
}

bool GasState::record(const mpz_class& balance, const mpz_class& price, bool pause) {
  MutexLock lock(stateMu_);
  bool before = v_.paused;
  v_.bnbBalance = balance;
  v_.gasPrice = price;
  v_.paused = pause;
  return before;
}

std::chrono::seconds gasPass(GasEnv& env) {
  const auto wallet = env.session.walletAddr();
  if (!wallet) return waitRunning;
  // Both readings are asked for even when the first fails.
  auto balance = getBalance(env.rpc, *wallet);
  auto price = getGasPrice(env.rpc);
  if (!balance || !price) return waitRunning;

  mpz_class need = *price * bigOf(submitGasLimit);
  // Strict: a balance that pays exactly one proof keeps mining.
  bool now = *balance < need;
  bool before = env.gas.record(*balance, *price, now);
  if (now && !before) {
    env.log.logf(zh::gasPaused, fmtUnits(*balance, 18, 6), fmtUnits(need, 18, 6), wallet->checksummed());
  } else if (!now && before) {
    env.log.logf(zh::gasResumed, fmtUnits(*balance, 18, 6));
  }
  return now ? waitPaused : waitRunning;
}

void gasLoop(GasEnv env, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto wait = gasPass(env);
    (void)env.gasWake.waitFor(env.clock, wait, stop);
  }
}

}  // namespace cairn
