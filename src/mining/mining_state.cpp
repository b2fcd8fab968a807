/*
 * Holds the mining state that several tasks share, each MiningState method here working under
 * stateMu_ from start to end. The loaded wallet ties it together: a switch empties the job, the
 * confirmation and the proofs per epoch, and later calls that carry a wallet are compared with the
 * new one, so late results of the old wallet do not leak in. Outcome counters and gas samples
 * outlast a switch. rateLoop feeds the hash-rate average.
 */
#include "mining/mining_state.hpp"

namespace cairn {

namespace {
constexpr std::size_t gasSamplesMax = 50;
constexpr auto queueFullQuiet = std::chrono::seconds(30);
constexpr auto rateWindow = std::chrono::seconds(60);
}  // namespace

void MiningState::onWalletSwitch(const std::optional<WalletId>& wallet) {
  MutexLock lock(stateMu_);
  wallet_ = wallet;
  currentJob_.reset();
  verifiedEpoch_.reset();
  submittedByEpoch_.clear();
}

std::int64_t MiningState::submittedIn(std::uint64_t epoch) const {
  MutexLock lock(stateMu_);
  auto it = submittedByEpoch_.find(epoch);
  return it == submittedByEpoch_.end() ? 0 : it->second;
}

SubmitCounts MiningState::counts() const {
  MutexLock lock(stateMu_);
  return counts_;
}

SubmitCounts MiningState::cardCounts(std::int64_t card) const {
  MutexLock lock(stateMu_);
  auto it = cardCounts_.find(card);
  return it == cardCounts_.end() ? SubmitCounts{} : it->second;
}

void MiningState::countStale(std::int64_t card) {
  MutexLock lock(stateMu_);
  ++counts_.stale;
  ++cardCounts_[card].stale;
}

void MiningState::countRejected(std::int64_t card) {
  MutexLock lock(stateMu_);
  ++counts_.rejected;
  ++cardCounts_[card].rejected;
}

void MiningState::countMined(std::uint64_t epoch, const WalletId& wallet, std::int64_t card, bool success,
                             std::uint64_t gasUsed) {
  MutexLock lock(stateMu_);
  SubmitCounts& ofCard = cardCounts_[card];
  if (!success) {
    ++counts_.rejected;
    ++ofCard.rejected;
    return;
  }
  ++counts_.accepted;
  ++ofCard.accepted;
  // With no wallet loaded this is unequal too; the totals and the gas sample count either way.
  if (wallet == wallet_) ++submittedByEpoch_[epoch];
  gasSamples_.push_back(gasUsed);
  if (gasSamples_.size() > gasSamplesMax) gasSamples_.pop_front();
}

void MiningState::countRemoved(std::uint64_t epoch, const WalletId& wallet, std::int64_t card) {
  MutexLock lock(stateMu_);
  --counts_.accepted;
  ++counts_.removed;
  SubmitCounts& ofCard = cardCounts_[card];
  --ofCard.accepted;
  ++ofCard.removed;
  // The wallet can match while the entry is gone, after a switch away and back; the checks then
  // keep the count from going below zero.
  if (wallet == wallet_)
    if (auto it = submittedByEpoch_.find(epoch); it != submittedByEpoch_.end() && it->second > 0)
      --it->second;
}

std::string MiningState::avgGas() const {
  MutexLock lock(stateMu_);
  if (gasSamples_.empty()) return "";
  mpz_class sum = 0;
  // A big integer cannot overflow here; the division truncates, so samples 100 and 101 give 201 /
  // 2 = 100.
  for (std::uint64_t g : gasSamples_) sum += bigOf(g);
  return mpz_class(sum / static_cast<unsigned long>(gasSamples_.size())).get_str();
}

bool MiningState::claimQueueFullMessage(std::chrono::steady_clock::time_point now) {
  MutexLock lock(stateMu_);
  // Testing and noting the time under one lock lets just one of several simultaneous callers
  // through; at exactly 30 s it still refuses.
  if (queueFullLoggedAt_ && now - *queueFullLoggedAt_ <= queueFullQuiet) return false;
  queueFullLoggedAt_ = now;
  return true;
}

// Samples older than a minute go, but two stay, so after a long gap the rate spans that gap.
// 6,000,000 hashes over 60 s give 100,000 per second.
void MiningState::addRateSample(RatePoint p) {
  MutexLock lock(stateMu_);
  rateSamples_.push_back(p);
  while (rateSamples_.size() > 2 && p.t - rateSamples_.front().t > rateWindow) rateSamples_.pop_front();
  if (rateSamples_.size() < 2) return;
  double d = std::chrono::duration<double>(rateSamples_.back().t - rateSamples_.front().t).count();
  // With no time between the samples the last average stands, which avoids a division by zero.
  if (d > 0) avgRate_ = static_cast<double>(rateSamples_.back().h - rateSamples_.front().h) / d;
}

double MiningState::avgRate() const {
  MutexLock lock(stateMu_);
  return avgRate_;
}

std::shared_ptr<const Job> MiningState::currentJob() const {
  MutexLock lock(stateMu_);
  return currentJob_;
}

bool MiningState::publishJob(std::shared_ptr<const Job> job) {
  MutexLock lock(stateMu_);
  // Compared and stored under one lock, so no switch can slip in between. The job must not be
  // null.
  if (job->wallet != wallet_) return false;
  currentJob_ = std::move(job);
  return true;
}

void MiningState::clearJob() {
  MutexLock lock(stateMu_);
  currentJob_.reset();
}

// One epoch is remembered: confirming epoch 8 makes epoch 7 unconfirmed again.
bool MiningState::jobConfirmed(std::uint64_t epoch, const WalletId& wallet) const {
  MutexLock lock(stateMu_);
  return wallet == wallet_ && verifiedEpoch_ == epoch;
}

void MiningState::confirmJob(std::uint64_t epoch, const WalletId& wallet) {
  MutexLock lock(stateMu_);
  if (wallet == wallet_) verifiedEpoch_ = epoch;
}

void rateLoop(MiningState& mining, const std::stop_token& stop, Clock& clock) {
  // The first average needs two samples, so it appears about 4 s after the start.
  while (clock.sleepFor(std::chrono::seconds(2), stop))
    mining.addRateSample({clock.steadyNow(), mining.hashCount()});
}

}  // namespace cairn
