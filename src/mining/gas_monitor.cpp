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
// A user who has just paid in, or a price back under the ceiling, should not wait a whole minute
// for mining to resume.
constexpr auto waitPaused = 15s;
}  // namespace

bool GasState::paused() const {
  MutexLock lock(stateMu_);
  return v_.paused || v_.priceHigh;
}

bool GasState::priceHigh() const {
  MutexLock lock(stateMu_);
  return v_.priceHigh;
}

GasView GasState::view() const {
  MutexLock lock(stateMu_);
  return v_;
}

GasPauses GasState::record(const mpz_class& balance, const mpz_class& price, std::optional<bool> balancePause,
                           bool priceHigh) {
  MutexLock lock(stateMu_);
  const GasPauses before{v_.paused, v_.priceHigh};
  v_.bnbBalance = balance;
  v_.gasPrice = price;
  v_.paused = balancePause.value_or(v_.paused);
  v_.priceHigh = priceHigh;
  return before;
}

std::chrono::seconds gasPass(GasEnv& env) {
  const auto wallet = env.session.walletAddr();
  if (!wallet) return waitRunning;
  // Both readings are asked for even when the first fails.
  auto balance = getBalance(env.rpc, *wallet);
  auto price = getGasPrice(env.rpc);
  if (!balance || !price) return waitRunning;

  const mpz_class ceiling = env.ceiling();
  const bool priceHigh = *price > ceiling;
  const mpz_class need = *price * bigOf(submitGasLimit);
  // Strict: a balance that pays exactly one proof keeps mining.
  const bool balanceShort = *balance < need;
  // Above the ceiling nothing is sent at the quoted price, so what a proof would cost at it
  // decides nothing: the balance pause stays as it was, and the user is not asked to pay in for
  // a price that is never paid.
  const GasPauses before =
      env.gas.record(*balance, *price, priceHigh ? std::nullopt : std::optional(balanceShort), priceHigh);
  if (priceHigh) {
    if (!before.price) env.log.logf(zh::gasPriceHighPaused, fmtUnits(*price, 9, 2), fmtUnits(ceiling, 9, 2));
    return waitPaused;
  }
  // A balance pause that lasted through a pause for the price is told again: mining does not
  // resume with the price.
  if (balanceShort && (!before.balance || before.price)) {
    env.log.logf(zh::gasPaused, fmtUnits(*balance, 18, 6), fmtUnits(need, 18, 6), wallet->checksummed());
  } else if (!balanceShort && before.balance) {
    env.log.logf(zh::gasResumed, fmtUnits(*balance, 18, 6));
  }
  if (!balanceShort && before.price)
    env.log.logf(zh::gasPriceResumed, fmtUnits(*price, 9, 2), fmtUnits(ceiling, 9, 2));
  return balanceShort ? waitPaused : waitRunning;
}

void gasLoop(GasEnv env, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto wait = gasPass(env);
    (void)env.gasWake.waitFor(env.clock, wait, stop);
  }
}

}  // namespace cairn
