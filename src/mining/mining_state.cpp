#include "mining/mining_state.hpp"

namespace cairn {

namespace {
constexpr std::size_t gasSamplesMax = 50;
constexpr auto queueFullQuiet = std::chrono::seconds(30);
constexpr auto rateWindow = std::chrono::seconds(60);
}  // namespace

void MiningState::onWalletSwitch(const std::optional<WalletId>& wallet) {
  MutexLock lock(stateMu);
  wallet_ = wallet;
  currentJob_.reset();
  verifiedEpoch_.reset();
  submittedByEpoch_.clear();
}

std::int64_t MiningState::submittedIn(std::uint64_t epoch) const {
  MutexLock lock(stateMu);
  auto it = submittedByEpoch_.find(epoch);
  return it == submittedByEpoch_.end() ? 0 : it->second;
}

submitCounts MiningState::counts() const {
  MutexLock lock(stateMu);
  return counts_;
}

void MiningState::countStale() {
  MutexLock lock(stateMu);
  ++counts_.stale;
}

void MiningState::countRejected() {
  MutexLock lock(stateMu);
  ++counts_.rejected;
}

void MiningState::countMined(std::uint64_t epoch, const WalletId& wallet, bool success,
                             std::uint64_t gasUsed) {
  MutexLock lock(stateMu);
  if (!success) {
    ++counts_.rejected;
    return;
  }
  ++counts_.accepted;
  if (wallet == wallet_) ++submittedByEpoch_[epoch];
  gasSamples_.push_back(gasUsed);
  if (gasSamples_.size() > gasSamplesMax) gasSamples_.pop_front();
}

std::string MiningState::avgGas() const {
  MutexLock lock(stateMu);
  if (gasSamples_.empty()) return "";
  mpz_class sum = 0;
  for (std::uint64_t g : gasSamples_) sum += bigOf(g);
  return mpz_class(sum / static_cast<unsigned long>(gasSamples_.size())).get_str();
}

bool MiningState::claimQueueFullMessage(std::chrono::steady_clock::time_point now) {
  MutexLock lock(stateMu);
  if (queueFullLoggedAt_ && now - *queueFullLoggedAt_ <= queueFullQuiet) return false;
  queueFullLoggedAt_ = now;
  return true;
}

void MiningState::addRateSample(ratePoint p) {
  MutexLock lock(stateMu);
  rateSamples_.push_back(p);
  while (rateSamples_.size() > 2 && p.t - rateSamples_.front().t > rateWindow) rateSamples_.pop_front();
  if (rateSamples_.size() < 2) return;
  double d = std::chrono::duration<double>(rateSamples_.back().t - rateSamples_.front().t).count();
  if (d > 0) avgRate_ = static_cast<double>(rateSamples_.back().h - rateSamples_.front().h) / d;
}

double MiningState::avgRate() const {
  MutexLock lock(stateMu);
  return avgRate_;
}

std::shared_ptr<const jobT> MiningState::currentJob() const {
  MutexLock lock(stateMu);
  return currentJob_;
}

bool MiningState::publishJob(std::shared_ptr<const jobT> job) {
  MutexLock lock(stateMu);
  if (job->wallet != wallet_) return false;
  currentJob_ = std::move(job);
  return true;
}

void MiningState::clearJob() {
  MutexLock lock(stateMu);
  currentJob_.reset();
}

bool MiningState::jobConfirmed(std::uint64_t epoch, const WalletId& wallet) const {
  MutexLock lock(stateMu);
  return wallet == wallet_ && verifiedEpoch_ == epoch;
}

void MiningState::confirmJob(std::uint64_t epoch, const WalletId& wallet) {
  MutexLock lock(stateMu);
  if (wallet == wallet_) verifiedEpoch_ = epoch;
}

void rateLoop(MiningState& mining, const std::stop_token& stop, Clock& clock) {
  while (clock.sleepFor(std::chrono::seconds(2), stop))
    mining.addRateSample({std::chrono::steady_clock::now(), mining.hashCount.load()});
}

}  // namespace cairn
