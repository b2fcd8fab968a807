#include "mining/mining.hpp"

namespace cairn {

void MiningState::onWalletSwitch(const std::string& wallet) {
  std::lock_guard lock(stateMu);
  wallet_ = wallet;
  currentJob_.reset();
  verifiedEpoch_.reset();
}

std::shared_ptr<const jobT> MiningState::currentJob() const {
  std::lock_guard lock(stateMu);
  return currentJob_;
}

bool MiningState::publishJob(std::shared_ptr<const jobT> job) {
  std::lock_guard lock(stateMu);
  if (job->ben != wallet_) return false;
  currentJob_ = std::move(job);
  return true;
}

void MiningState::clearJob() {
  std::lock_guard lock(stateMu);
  currentJob_.reset();
}

bool MiningState::jobConfirmed(std::uint64_t epoch, std::string_view wallet) const {
  std::lock_guard lock(stateMu);
  return wallet == wallet_ && verifiedEpoch_ == epoch;
}

void MiningState::confirmJob(std::uint64_t epoch, std::string_view wallet) {
  std::lock_guard lock(stateMu);
  if (wallet == wallet_) verifiedEpoch_ = epoch;
}

}  // namespace cairn
