// Claiming booked epochs into the reward ledger, withdrawing from it, and the automatic claim
// the tracker considers after every refresh. Nothing is sent that an estimate shows reverting.

#include <chrono>

#include "app/messages_zh.hpp"
#include "base/units.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/reads.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/views.hpp"
#include "rewards/rewards.hpp"

namespace cairn {

namespace {

using namespace std::chrono_literals;

// One claim transaction takes at most this many epochs (3,407,313 gas on the local chain).
constexpr std::size_t claimBatch = 100;
// Flat limits when no node could estimate. Measured on the local chain: a claim of 1 epoch
// 221,517 gas, of 10 epochs 417,873, of 100 epochs 3,407,313; a withdrawal 59,292.
constexpr std::uint64_t claimGasPerEpoch = 150'000;
constexpr std::uint64_t withdrawGasFlat = 120'000;
constexpr auto sendDeadline = 90s;

/// Holds the rewards' one claim or withdrawal from its start to the end of the operation.
class BusyHold {
 public:
  explicit BusyHold(RewardState& rewards) : rewards_(rewards), held_(rewards.beginRewardTx()) {}
  ~BusyHold() {
    if (held_) rewards_.endRewardTx();
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  RewardState& rewards_;
  bool held_ = false;
};

/// A margin over the node's estimate: the chain's state can move between estimate and mining.
std::uint64_t withMargin(std::uint64_t estimate) {
  return estimate * 13 / 10;
}

/// Sends the call for the wallet with the 90-second deadline and records it in cairnrig-log.txt.
Result<Receipt> sendRecorded(RewardEnv& env, const WalletId& wallet, const Address& to, const Bytes& data,
                             std::uint64_t gasLimit,
                             const std::function<std::string(const Receipt&)>& record) {
  auto r = env.sender.send(TxRequest{wallet, to, data, gasLimit, TxDeadline::after(sendDeadline)});
  if (r) env.log.appendLog(record(*r));
  return r;
}

/// Logs a successful operation's message, wakes the tracker and returns the message.
Result<std::string> succeeded(RewardEnv& env, std::string message) {
  env.log.logf(zh::rewardSucceeded, message);
  (void)env.rewardWake.signal();
  return message;
}

}  // namespace

Result<std::string> doClaim(RewardEnv& env) {
  BusyHold busy(env.rewards);
  if (!busy.held()) return fail(zh::claimBusy, RewardFailure::busy);
  const auto loaded = env.session.wallet();
  if (!loaded) return std::unexpected(errNoKey);
  const Address& wallet = loaded->address;

  refreshRewards(env);
  std::vector<std::uint64_t> list = env.rewards.readyEpochs(*loaded);
  if (list.empty()) return fail(zh::nothingToClaim, RewardFailure::nothingToClaim);
  if (list.size() > claimBatch) list.resize(claimBatch);

  std::uint64_t gasLimit = 0;
  auto estimate = estimateGas(env.rpc, wallet, miningAddr, claimManyData(list, wallet));
  if (estimate) {
    gasLimit = withMargin(*estimate);
  } else if (isRevert(estimate.error())) {
    // Usually one epoch was claimed by another route meanwhile: keep the epochs that pass alone.
    std::vector<std::uint64_t> kept;
    for (std::uint64_t e : list)
      if (estimateGas(env.rpc, wallet, miningAddr, claimManyData(std::vector{e}, wallet))) kept.push_back(e);
    if (kept.empty())
      return fail(fmt::format(zh::claimWouldFail, revertName(estimate.error())), RewardFailure::wouldRevert);
    auto again = estimateGas(env.rpc, wallet, miningAddr, claimManyData(kept, wallet));
    if (!again) return std::unexpected(again.error());
    list = std::move(kept);
    // The chain moved once already between refresh and estimate; it may move again before mining.
    gasLimit = withMargin(*again);
  } else {
    gasLimit = claimGasPerEpoch * (static_cast<std::uint64_t>(list.size()) + 1);
  }

  // A failed ledger read on either side makes the reported gain zero, never a wrong figure.
  const auto before = lotsCredited(env.rpc, wallet);
  auto r =
      sendRecorded(env, *loaded, miningAddr, claimManyData(list, wallet), gasLimit, [&](const Receipt& got) {
        return fmt::format("claim epochs={} tx={} status={} gas={}", list, got.hash, got.status, got.gasUsed);
      });
  if (!r) return std::unexpected(r.error());
  if (r->status != 1) return fail(fmt::format(zh::claimReverted, r->hash), RewardFailure::reverted);

  auto after = lotsCredited(env.rpc, wallet);
  mpz_class gain = before && after ? *after - *before : mpz_class(0);
  return succeeded(env, fmt::format(zh::claimDone, list.size(), fmtUnits(gain, 18, 4), r->hash));
}

Result<std::string> doWithdraw(RewardEnv& env) {
  BusyHold busy(env.rewards);
  if (!busy.held()) return fail(zh::withdrawBusy, RewardFailure::busy);
  const auto loaded = env.session.wallet();
  if (!loaded) return std::unexpected(errNoKey);
  const Address& wallet = loaded->address;

  // Fresh from the chain, not the snapshot: exactly what the ledger holds now.
  auto amount = lotsProgress(env.rpc, wallet);
  if (!amount) return std::unexpected(amount.error());
  if (*amount == 0) return fail(zh::nothingToWithdraw, RewardFailure::nothingToWithdraw);

  const Bytes data = withdrawData(*amount, wallet);
  std::uint64_t gasLimit = withdrawGasFlat;
  auto estimate = estimateGas(env.rpc, wallet, lotsAddr, data);
  if (estimate)
    gasLimit = withMargin(*estimate);
  else if (isRevert(estimate.error()))
    return fail(fmt::format(zh::withdrawWouldFail, revertName(estimate.error())), RewardFailure::wouldRevert);

  auto r = sendRecorded(env, *loaded, lotsAddr, data, gasLimit, [&](const Receipt& got) {
    return fmt::format("withdraw amount={} tx={} status={} gas={}", *amount, got.hash, got.status,
                       got.gasUsed);
  });
  if (!r) return std::unexpected(r.error());
  if (r->status != 1) return fail(fmt::format(zh::withdrawReverted, r->hash), RewardFailure::reverted);
  return succeeded(env,
                   fmt::format(zh::withdrawDone, fmtUnits(*amount, 18, 4), wallet.checksummed(), r->hash));
}

void maybeAutoClaim(RewardEnv& env) {
  const Settings s = env.settings.settings();
  const auto loaded = env.session.wallet();
  if (!s.autoClaim || !loaded) return;
  const auto interval =
      std::chrono::nanoseconds(static_cast<std::int64_t>(s.claimEveryH * 3'600'000'000'000.0));
  const auto now = env.clock.steadyNow();
  if (!env.rewards.autoClaimDue(now, interval)) return;

  const std::vector<std::uint64_t> ready = env.rewards.readyEpochs(*loaded);
  if (ready.empty()) return;
  auto block = getBlock(env.rpc, "latest");
  if (!block) return;
  // The oldest unclaimed epoch must have been claimable for a whole interval: one claim then
  // sweeps up every epoch that became ready meanwhile.
  const auto age =
      static_cast<std::int64_t>(block->time) - static_cast<std::int64_t>(claimTime(env.chain, ready.front()));
  if (age < static_cast<std::int64_t>(s.claimEveryH * 3600)) return;

  // Before claiming, so that a failed attempt also waits a whole interval.
  env.rewards.noteAutoClaim(now);
  env.log.logf(zh::autoClaiming, ready.size());
  auto claimed = doClaim(env);
  if (!claimed) env.log.logf(zh::autoClaimFailed, logCut(claimed.error().text));
}

}  // namespace cairn
