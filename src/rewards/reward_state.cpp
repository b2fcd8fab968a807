/*
 * Holds what the tracker and the claims share, in two separately locked halves: the tracked epochs
 * and the published snapshot. A refresh copies the epochs out, reads the chain without a lock and
 * hands the result to publish, from which readyEpochs later feeds a claim. Each half keeps its own
 * copy of the loaded wallet to turn away results begun before a switch.
 */
#include "rewards/rewards.hpp"

namespace cairn {

std::uint64_t claimTime(const ChainParams& chain, std::uint64_t epoch) {
  // With epochLength 3600, genesis 1000 and submissionGrace 600, epoch 2 ends at 3 * 3600 + 1000 =
  // 11800 and is claimable from 12400.
  return (epoch + 1) * chain.epochLength + chain.genesis + chain.submissionGrace;
}

void RewardState::onWalletSwitch(const std::optional<WalletId>& wallet) {
  {
    MutexLock lock(stateMu_);
    wallet_ = wallet;
    minedEpochs_.clear();
  }
  MutexLock lock(rewardsMu_);
  // Needed even when the same wallet comes back: its tracked epochs were just cleared, and only a
  // new scan finds them again.
  scannedWallet_.reset();
  snapFor_ = wallet;
}

RewardSnapshot RewardState::snapshot() const {
  MutexLock lock(rewardsMu_);
  return snap_;
}

std::vector<std::uint64_t> RewardState::readyEpochs(const WalletId& wallet) const {
  std::vector<std::uint64_t> out;
  MutexLock lock(rewardsMu_);
  if (snap_.wallet != wallet) return out;
  for (const auto& row : snap_.rewards)
    if (row.ready) out.push_back(row.epoch);
  return out;
}

std::optional<WalletId> RewardState::scannedWallet() const {
  MutexLock lock(rewardsMu_);
  return scannedWallet_;
}

void RewardState::setScannedWallet(const std::optional<WalletId>& wallet) {
  MutexLock lock(rewardsMu_);
  scannedWallet_ = wallet;
}

void RewardState::addMined(std::uint64_t epoch, const WalletId& wallet) {
  MutexLock lock(stateMu_);
  // A scan that began before a wallet switch must not leave the old wallet's epochs behind.
  if (wallet == wallet_) minedEpochs_.insert(epoch);
}

void RewardState::removeMined(std::uint64_t epoch) {
  MutexLock lock(stateMu_);
  minedEpochs_.erase(epoch);
}

bool RewardState::autoClaimDue(std::chrono::steady_clock::time_point now,
                               std::chrono::nanoseconds interval) const {
  MutexLock lock(stateMu_);
  // True before the first attempt, whatever the interval. A wallet switch does not reset the time,
  // so the wait carries over to the next wallet.
  return !lastAutoClaim_ || now - *lastAutoClaim_ >= interval;
}

void RewardState::noteAutoClaim(std::chrono::steady_clock::time_point now) {
  MutexLock lock(stateMu_);
  lastAutoClaim_ = now;
}

std::vector<std::uint64_t> RewardState::minedEpochs() const {
  MutexLock lock(stateMu_);
  // A copy, so refreshRewards can call removeMined while looping over the result.
  return {minedEpochs_.begin(), minedEpochs_.end()};
}

void RewardState::setRwErr(std::string text) {
  MutexLock lock(rewardsMu_);
  snap_.rwErr = std::move(text);
}

bool RewardState::publish(RewardSnapshot next) {
  MutexLock lock(rewardsMu_);
  // A refresh that began before a wallet switch: its rows and balances are the old wallet's.
  if (next.wallet != snapFor_) return false;
  // A balance whose read failed keeps the value the console last showed.
  for (auto member :
       {&RewardSnapshot::lotsProgress, &RewardSnapshot::lotsCredited, &RewardSnapshot::cairnBalance})
    if (!(next.*member)) next.*member = snap_.*member;
  next.rwErr.clear();
  snap_ = std::move(next);
  return true;
}

}  // namespace cairn
