#pragma once
// Mining control: the job of the open epoch, its 32-byte message, the job loop with epoch
// opening, the submission of solutions, and the hash-rate and proof counters.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/bytes.hpp"
#include "app/clock.hpp"
#include "app/log.hpp"
#include "app/queues.hpp"
#include "app/result.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "chain/chain.hpp"
#include "chain/gas.hpp"
#include "chain/tx.hpp"

namespace cairn {

/// keccak("Lodestake.v2.job"): the first word of every job message.
extern const Hash32 jobDomain;

/// One job: this machine's view of the open epoch for one beneficiary. Never
/// modified once published; readers keep the reference they took.
struct jobT {
  std::uint64_t epoch = 0;
  epochState state;
  std::uint64_t end = 0;  ///< Unix seconds: (Epoch + 1) * epochLength + genesis, wrapping
  WalletId wallet;        ///< the wallet the job was fetched for: the beneficiary and payer
};

/// The outcome counters of the submitter, as the console shows them.
struct submitCounts {
  std::int64_t accepted = 0;  ///< proofs mined with success
  std::int64_t rejected = 0;  ///< refused by the pre-check, failed to send, or reverted
  std::int64_t stale = 0;     ///< dropped because their epoch's window had closed
};

/// One sample of hashCount for the one-minute average.
struct ratePoint {
  std::chrono::steady_clock::time_point t;
  std::uint64_t h = 0;
};

/// Mining's share of the state: the published job and the last job message the contract
/// confirmed, both tied to the loaded wallet; the wallet's successful proofs per epoch, the
/// submitter's counters and gas samples, and the hash-rate average. stateMu guards every
/// member but the two atomic words; a leaf lock.
class MiningState {
 public:
  /// The wallet switch: forgets the job, the confirmation and the proofs per epoch made for
  /// the previous wallet.
  void onWalletSwitch(const std::optional<WalletId>& wallet) EXCLUDES(stateMu);

  /// Nonces searched by all GPUs since start; workers add each batch.
  std::atomic<std::uint64_t> hashCount{0};
  /// Latest block time minus local Unix time, seconds.
  std::atomic<std::int64_t> clockSkew{0};

  /// This wallet's successful proofs in the epoch (0 when none).
  [[nodiscard]] std::int64_t submittedIn(std::uint64_t epoch) const EXCLUDES(stateMu);
  [[nodiscard]] submitCounts counts() const EXCLUDES(stateMu);
  void countStale() EXCLUDES(stateMu);
  void countRejected() EXCLUDES(stateMu);
  /// Counts a mined proof transaction. A success also counts towards the epoch's cap (unless
  /// the wallet was switched meanwhile) and adds its gas to the newest 50 samples.
  void countMined(std::uint64_t epoch, const WalletId& wallet, bool success, std::uint64_t gasUsed)
      EXCLUDES(stateMu);
  /// The average gas of the sampled proofs, rounded down, as decimal text; "" without samples.
  [[nodiscard]] std::string avgGas() const EXCLUDES(stateMu);
  /// Whether the full-queue message may be logged now (at most once per 30 s for all
  /// workers); if so, notes the time.
  bool claimQueueFullMessage(std::chrono::steady_clock::time_point now) EXCLUDES(stateMu);

  /// Adds a sample of hashCount and recomputes the average over the last minute.
  void addRateSample(ratePoint p) EXCLUDES(stateMu);
  /// The one-minute average hash rate of all GPUs, nonces per second.
  [[nodiscard]] double avgRate() const EXCLUDES(stateMu);

  /// The job the workers mine; none until the job loop reads one.
  [[nodiscard]] std::shared_ptr<const jobT> currentJob() const EXCLUDES(stateMu);
  /// Publishes the job unless its wallet is no longer the loaded one (a poll that began
  /// before a switch). Returns whether it was published.
  bool publishJob(std::shared_ptr<const jobT> job) EXCLUDES(stateMu);
  /// No job: the contract has not started.
  void clearJob() EXCLUDES(stateMu);

  /// Whether the contract confirmed the job message of this epoch for this wallet.
  [[nodiscard]] bool jobConfirmed(std::uint64_t epoch, const WalletId& wallet) const EXCLUDES(stateMu);
  /// Records the confirmation, unless the wallet was switched meanwhile.
  void confirmJob(std::uint64_t epoch, const WalletId& wallet) EXCLUDES(stateMu);

 private:
  mutable Mutex stateMu;  // a leaf lock
  std::optional<WalletId> wallet_ GUARDED_BY(stateMu);
  std::shared_ptr<const jobT> currentJob_ GUARDED_BY(stateMu);
  std::optional<std::uint64_t> verifiedEpoch_ GUARDED_BY(stateMu);  ///< confirmed for wallet_
  std::map<std::uint64_t, std::int64_t> submittedByEpoch_ GUARDED_BY(stateMu);
  submitCounts counts_ GUARDED_BY(stateMu);
  std::deque<std::uint64_t> gasSamples_ GUARDED_BY(stateMu);  ///< oldest first, at most 50
  std::optional<std::chrono::steady_clock::time_point> queueFullLoggedAt_ GUARDED_BY(stateMu);
  std::deque<ratePoint> rateSamples_ GUARDED_BY(stateMu);
  double avgRate_ GUARDED_BY(stateMu) = 0;
};

/// The job message every hash is computed over: keccak of the eight ABI words
/// (jobDomain, chain, contract, epoch, challenge, beneficiary, value16, difficulty).
/// Pure; safe from any thread.
[[nodiscard]] Hash32 jobHeader(std::uint64_t chain, const Address& contract, std::uint64_t epoch,
                               const Address& beneficiary, std::uint16_t value16, const OptBig& difficulty,
                               const Hash32& challenge);

/// What the job loop reads and writes.
struct JobLoopEnv {
  RpcClient& rpc;
  const ChainParams& chain;
  Session& session;
  Log& log;
  MiningState& mining;
  /// Called with every job a poll published (the entry sequence opens epochs here).
  std::function<void(const jobT&)> afterPoll = {};
  /// What the loop waits through between polls.
  Clock& clock = systemClock();
};

/// Why mining must stop whatever the node says next.
enum class JobFailure {
  headerMismatch = 1,  ///< the contract's job message differs from ours: every hash would be wasted
};
template <>
inline constexpr std::string_view kindDomain<JobFailure> = "job";

/// The job of the last opened epoch, all read at one block; none while the contract has
/// not started. Once per epoch and wallet the contract must confirm the job message, else
/// the error is a JobFailure::headerMismatch.
[[nodiscard]] Result<std::optional<jobT>> fetchJob(JobLoopEnv& env, const WalletId& wallet);

struct openedEpoch {
  std::uint64_t epoch = 0;
  bool started = false;
};
/// The last opened epoch and whether mining has started, read at the latest block.
[[nodiscard]] Result<openedEpoch> lastOpenedLatest(RpcClient& rpc);

/// One poll of the job loop: reads and publishes the job while mining is on and
/// a wallet is loaded. `failures` counts failed polls in a row (the loop keeps it).
void pollJob(JobLoopEnv& env, std::uint64_t& failures);

/// The job-loop task: a poll every five seconds until `stop` (never, in the program).
void jobLoop(JobLoopEnv env, const std::stop_token& stop = {});

// --- transactions -------------------------------------------------------------------

/// Signs, sends and waits for the receipt of one request (Sender::send, or a test's own).
using SendFn = std::function<Result<receipt>(const TxRequest& request)>;
/// `send` of the sender.
[[nodiscard]] SendFn sendThrough(Sender& sender);

// --- epoch opening ------------------------------------------------------------------

/// Opens the epoch the chain's clock is in when nobody has opened it, with a back-off after
/// failures. Owned by the job-loop task: its members need no lock.
struct EpochOpener {
  RpcClient& rpc;
  const ChainParams& chain;
  GasState& gas;
  MiningState& mining;
  Log& log;
  SendFn send;
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };

  std::uint64_t openSettledEpoch = ~std::uint64_t{0};  ///< known to be open
  std::int64_t openFailures = 0;  ///< failed attempts since this machine last opened an epoch
  std::chrono::system_clock::time_point openRetryAt{};

  /// Called after every poll that published job `j`.
  void maybeOpenEpoch(const jobT& j);
};

/// The wait after the k-th failed opening in a row (k from 0): 5 s × 2^min(k, 5).
[[nodiscard]] std::chrono::seconds openBackoff(std::int64_t k);

// --- submission ---------------------------------------------------------------------------

/// One found nonce on its way to the chain.
struct solution {
  std::shared_ptr<const jobT> job;  ///< the job the worker mined
  std::uint64_t nonce = 0;
  mpz_class diff;  ///< the difficulty the worker mined at; the proof claims it
  Hash32 hit{};    ///< the processor re-check's hit, big-endian
};

/// Room of the queue from the workers to the submitter.
inline constexpr std::size_t solutionQueueRoom = 64;
using SolutionQueue = BoundedQueue<solution>;

/// What the submitter reads and writes; owned by the submitter task.
struct SubmitEnv {
  RpcClient& rpc;
  const ChainParams& chain;
  Session& session;
  SettingsStore& settings;
  Log& log;
  MiningState& mining;
  SendFn send;
  /// Told of each successful proof (the entry sequence tracks the epoch for rewards and
  /// wakes the reward tracker).
  std::function<void(std::uint64_t epoch, const WalletId& wallet)> onProof = {};
  /// The epoch whose cap message was last logged.
  std::uint64_t capLoggedEpoch = ~std::uint64_t{0};
};

/// The chain's current time: the latest block's time stamp (refreshing clockSkew), or the
/// local time corrected by clockSkew when the block cannot be read.
[[nodiscard]] std::uint64_t blockTime(RpcClient& rpc, MiningState& mining);

/// Handles one solution completely, including the wait for its receipt.
void handleSolution(SubmitEnv& env, const std::shared_ptr<const jobT>& job, std::uint64_t nonce,
                    const mpz_class& diff);

/// The submitter task: solutions one at a time in arrival order, until `stop`.
void submitter(SubmitEnv env, SolutionQueue& queue, const std::stop_token& stop = {});

// --- hash-rate accounting -------------------------------------------------------------

/// The sampler task: every 2 s of the clock a sample of hashCount, until `stop`.
void rateLoop(MiningState& mining, const std::stop_token& stop = {}, Clock& clock = systemClock());

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::JobFailure> : std::true_type {};
