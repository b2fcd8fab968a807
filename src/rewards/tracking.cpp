// The reward tracker: the scan of recent epochs once per wallet, the refresh of the snapshot,
// and the task that runs both.

#include <algorithm>
#include <chrono>

#include "app/messages_zh.hpp"
#include "base/units.hpp"
#include "chain/reads.hpp"
#include "chain/views.hpp"
#include "rewards/rewards.hpp"

namespace cairn {

namespace {

// One week of hourly epochs: rewards older than that are left to the user.
constexpr std::uint64_t scanBack = 168;
constexpr auto refreshEvery = std::chrono::seconds(60);

/// Whole epochs since genesis at chain time `t` (0 before genesis).
std::uint64_t epochAt(const ChainParams& chain, std::uint64_t t) {
  return t < chain.genesis ? 0 : (t - chain.genesis) / chain.epochLength;
}

double perSecond(const OptBig& work, std::uint64_t seconds) {
  return work ? work->get_d() / static_cast<double>(seconds) : 0;
}

OptBig valueOrNone(const Result<mpz_class>& r) {
  return r ? OptBig(*r) : std::nullopt;
}

/// myWork, netWork, curPending and both rates from the latest opened epoch; none and 0
/// where a read fails or the contract has not started.
void networkFigures(RewardEnv& env, const Address& wallet, std::uint64_t t, RewardSnapshot& out) {
  auto opened = lastOpenedLatest(env.rpc);
  if (!opened || !opened->started) return;
  const std::uint64_t g = opened->epoch;
  if (auto state = getEpochState(env.rpc, g, BlockSel{"latest"})) {
    out.myWork = valueOrNone(workOf(env.rpc, g, wallet));
    out.curPending = pendingReward(env.rpc, g, wallet);
    out.netWork = state->totalWork;
    const std::uint64_t start = g * env.chain.epochLength + env.chain.genesis;
    if (t > start) out.netHash = perSecond(state->totalWork, std::min(t - start, env.chain.epochLength));
  }
  if (g > 0) {
    auto prev = getEpochState(env.rpc, g - 1, BlockSel{"latest"});
    if (prev) out.prevHash = perSecond(prev->totalWork, env.chain.epochLength);
  }
}

}  // namespace

void initialScan(RewardEnv& env, const WalletId& wallet) {
  const Address& address = wallet.address;
  auto block = getBlock(env.rpc, "latest");
  if (!block || block->time < env.chain.genesis) return;
  const std::uint64_t cur = epochAt(env.chain, block->time);
  std::uint64_t found = 0;
  for (std::uint64_t e = cur > scanBack ? cur - scanBack : 0; e <= cur; ++e) {
    auto work = workOf(env.rpc, e, address);
    // Not done: the next refresh scans again (what was added stays tracked).
    if (!work) return;
    if (*work == 0) continue;
    auto claimed = isClaimed(env.rpc, e, address);
    if (claimed && !*claimed) {
      env.rewards.addMined(e, wallet);
      ++found;
    }
  }
  env.rewards.setScannedWallet(wallet);
  if (found > 0) env.log.logf(zh::unclaimedFound, found);
}

void refreshRewards(RewardEnv& env) {
  const auto loaded = env.session.wallet();
  if (!loaded) return;
  const Address& wallet = loaded->address;
  if (env.rewards.scannedWallet() != loaded) initialScan(env, *loaded);

  auto block = getBlock(env.rpc, "latest");
  if (!block) {
    env.rewards.setRwErr(logCut(block.error().text));
    return;
  }
  const std::uint64_t t = block->time;
  const std::uint64_t cur = epochAt(env.chain, t);

  RewardSnapshot next;
  next.wallet = loaded;
  for (std::uint64_t e : env.rewards.minedEpochs()) {
    // An unreadable epoch is hidden for this refresh only, neither shown nor dropped.
    auto claimed = isClaimed(env.rpc, e, wallet);
    if (!claimed) continue;
    auto work = workOf(env.rpc, e, wallet);
    if (!work) continue;
    if (!*claimed && *work != 0) {
      const std::uint64_t due = claimTime(env.chain, e);
      next.rewards.push_back({e, work->get_str(), fmtUnits(pendingReward(env.rpc, e, wallet), 18, 4),
                              t >= due, static_cast<std::int64_t>(due) - static_cast<std::int64_t>(t)});
    } else if (e + 1 < cur) {
      // Kept until the epoch after it has ended: a proof for e can still land during that one.
      env.rewards.removeMined(e);
    }
  }
  next.lotsProgress = valueOrNone(lotsProgress(env.rpc, wallet));
  next.lotsCredited = valueOrNone(lotsCredited(env.rpc, wallet));
  next.cairnBalance = valueOrNone(cairnBalance(env.rpc, wallet));
  networkFigures(env, wallet, t, next);
  next.rewardsAt = env.clock.now();
  (void)env.rewards.publish(std::move(next));
}

void rewardLoop(RewardEnv env, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    refreshRewards(env);
    maybeAutoClaim(env);
    (void)env.rewardWake.waitFor(env.clock, refreshEvery, stop);
  }
}

}  // namespace cairn
