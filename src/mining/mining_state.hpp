#pragma once
// Mining's shared state: the published job and its confirmation, the submission counters and
// the hash-rate average, and the task that samples the rate.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/session.hpp"
#include "base/clock.hpp"
#include "base/thread_safety.hpp"
#include "mining/job.hpp"

namespace cairn {

/// An epoch takes at most this many times the proofs per epoch of one wallet: past it the workers
/// rest and the submitter sends nothing more, so that a difficulty chosen too low cannot spend the
/// wallet's gas on one epoch.
inline constexpr std::int64_t proofCapFactor = 5;

/// The outcome counters of the submitter, as the console shows them.
struct SubmitCounts {
  std::int64_t accepted = 0;  ///< proofs mined with success
  std::int64_t rejected = 0;  ///< refused by the pre-check, failed to send, or reverted
  std::int64_t stale = 0;     ///< dropped because their epoch's window had closed
  std::int64_t removed = 0;   ///< mined, then taken off the chain again by a reorganisation
};

/// One sample of hashCount for the one-minute average.
struct RatePoint {
  std::chrono::steady_clock::time_point t;
  std::uint64_t h = 0;
};

/// Mining's share of the state: the published job and the last job message the contract
/// confirmed, both tied to the loaded wallet; the wallet's successful proofs per epoch, the
/// submitter's counters and gas samples, and the hash-rate average. stateMu_ guards every
/// member but the two atomic words; a leaf lock.
class MiningState {
 public:
  /// The wallet switch: forgets the job, the confirmation and the proofs per epoch made for
  /// the previous wallet.
  void onWalletSwitch(const std::optional<WalletId>& wallet) EXCLUDES(stateMu_);

  /// Nonces searched by all GPUs since start; workers add each batch.
  [[nodiscard]] std::uint64_t hashCount() const { return hashCount_.load(); }
  void addHashes(std::uint64_t n) { hashCount_.fetch_add(n); }
  /// Latest block time minus local Unix time, seconds.
  [[nodiscard]] std::int64_t clockSkew() const { return clockSkew_.load(); }
  void setClockSkew(std::int64_t seconds) { clockSkew_.store(seconds); }

  /// This wallet's successful proofs in the epoch (0 when none).
  [[nodiscard]] std::int64_t submittedIn(std::uint64_t epoch) const EXCLUDES(stateMu_);
  /// The outcomes of all cards together.
  [[nodiscard]] SubmitCounts counts() const EXCLUDES(stateMu_);
  /// The outcomes of the proofs that card (a worker id) found; zero for a card without any.
  [[nodiscard]] SubmitCounts cardCounts(std::int64_t card) const EXCLUDES(stateMu_);
  // Each outcome is booked to the card that found the proof as well as to the total.
  void countStale(std::int64_t card) EXCLUDES(stateMu_);
  void countRejected(std::int64_t card) EXCLUDES(stateMu_);
  /// Counts a mined proof transaction. A success also counts towards the epoch's cap (unless
  /// the wallet was switched meanwhile) and adds its gas to the newest 50 samples.
  void countMined(std::uint64_t epoch, const WalletId& wallet, std::int64_t card, bool success,
                  std::uint64_t gasUsed) EXCLUDES(stateMu_);
  /// Takes back a mined proof that a reorganisation removed: it no longer counts as accepted nor
  /// towards its epoch's cap.
  void countRemoved(std::uint64_t epoch, const WalletId& wallet, std::int64_t card) EXCLUDES(stateMu_);
  /// The average gas of the sampled proofs, rounded down, as decimal text; "" without samples.
  [[nodiscard]] std::string avgGas() const EXCLUDES(stateMu_);
  /// Whether the full-queue message may be logged now (at most once per 30 s for all
  /// workers); if so, notes the time.
  bool claimQueueFullMessage(std::chrono::steady_clock::time_point now) EXCLUDES(stateMu_);

  /// Adds a sample of hashCount and recomputes the average over the last minute.
  void addRateSample(RatePoint p) EXCLUDES(stateMu_);
  /// The one-minute average hash rate of all GPUs, nonces per second.
  [[nodiscard]] double avgRate() const EXCLUDES(stateMu_);

  /// The job the workers mine; none until the job loop reads one.
  [[nodiscard]] std::shared_ptr<const Job> currentJob() const EXCLUDES(stateMu_);
  /// Publishes the job unless its wallet is no longer the loaded one (a poll that began
  /// before a switch). Returns whether it was published.
  bool publishJob(std::shared_ptr<const Job> job) EXCLUDES(stateMu_);
  /// No job: the contract has not started.
  void clearJob() EXCLUDES(stateMu_);

  /// Whether the contract confirmed the job message of this epoch for this wallet.
  [[nodiscard]] bool jobConfirmed(std::uint64_t epoch, const WalletId& wallet) const EXCLUDES(stateMu_);
  /// Records the confirmation, unless the wallet was switched meanwhile.
  void confirmJob(std::uint64_t epoch, const WalletId& wallet) EXCLUDES(stateMu_);

 private:
  // Lone atomics, read and written without stateMu_.
  std::atomic<std::uint64_t> hashCount_{0};
  std::atomic<std::int64_t> clockSkew_{0};
  mutable Mutex stateMu_;  // a leaf lock
  std::optional<WalletId> wallet_ GUARDED_BY(stateMu_);
  std::shared_ptr<const Job> currentJob_ GUARDED_BY(stateMu_);
  std::optional<std::uint64_t> verifiedEpoch_ GUARDED_BY(stateMu_);  ///< confirmed for wallet_
  std::map<std::uint64_t, std::int64_t> submittedByEpoch_ GUARDED_BY(stateMu_);
  SubmitCounts counts_ GUARDED_BY(stateMu_);
  std::map<std::int64_t, SubmitCounts> cardCounts_ GUARDED_BY(stateMu_);  ///< by worker id
  std::deque<std::uint64_t> gasSamples_ GUARDED_BY(stateMu_);             ///< oldest first, at most 50
  std::optional<std::chrono::steady_clock::time_point> queueFullLoggedAt_ GUARDED_BY(stateMu_);
  std::deque<RatePoint> rateSamples_ GUARDED_BY(stateMu_);
  double avgRate_ GUARDED_BY(stateMu_) = 0;
};

/// The sampler task: every 2 s of the clock a sample of hashCount, until `stop`.
void rateLoop(MiningState& mining, const std::stop_token& stop = {}, Clock& clock = systemClock());

}  // namespace cairn
