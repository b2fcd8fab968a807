#pragma once
// Rewards: the snapshot of unclaimed epochs and balances that the console shows, the tracker
// task that refreshes it, and claiming, withdrawing and automatic claiming.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/log.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "base/bytes.hpp"
#include "base/queues.hpp"
#include "base/result.hpp"
#include "base/thread_safety.hpp"
#include "chain/binding.hpp"
#include "chain/rpc.hpp"
#include "chain/tx_send.hpp"

namespace cairn {

/// Why a claim or a withdrawal sent nothing, or what it sent did not succeed.
enum class RewardFailure {
  busy = 1,           ///< another claim or withdrawal is under way
  nothingToClaim,     ///< no epoch is ready to claim
  nothingToWithdraw,  ///< the ledger holds nothing to withdraw
  wouldRevert,        ///< the estimate says the contract would refuse it
  reverted,           ///< it was mined, and the contract refused it
};
template <>
inline constexpr std::string_view kindDomain<RewardFailure> = "reward";
inline constexpr auto rewardFailureNames = std::to_array<std::string_view>(
    {"busy", "nothingToClaim", "nothingToWithdraw", "wouldRevert", "reverted"});
template <>
inline constexpr std::span<const std::string_view> kindNames<RewardFailure> = rewardFailureNames;

/// One epoch in which the wallet has unclaimed work.
struct EpochReward {
  std::uint64_t epoch = 0;
  std::string work;          ///< decimal
  std::string pending;       ///< tokens with 4 fraction digits; "0" when unreadable
  bool ready = false;        ///< the chain time has reached the claim time
  std::int64_t readyIn = 0;  ///< claim time minus chain time, seconds
};

/// What a refresh publishes, as one value.
struct RewardSnapshot {
  std::optional<WalletId> wallet;                     ///< the wallet it was made for
  std::vector<EpochReward> rewards;                   ///< ascending epochs
  OptBig lotsProgress;                                ///< withdrawable from the ledger
  OptBig lotsCredited;                                ///< ever credited in the ledger
  OptBig cairnBalance;                                ///< the wallet's token balance
  OptBig myWork;                                      ///< the wallet's work in the latest opened epoch
  OptBig netWork;                                     ///< everybody's work in it
  OptBig curPending;                                  ///< the wallet's pending reward for it
  double netHash = 0;                                 ///< hashes per second in the latest opened epoch
  double prevHash = 0;                                ///< and in the one before
  std::chrono::system_clock::time_point rewardsAt{};  ///< end of the last completed refresh; zero before
  std::string rwErr;                                  ///< the last refresh failure; empty after a success
};

/// The claim time of an epoch: its end plus the submission grace, Unix seconds.
[[nodiscard]] std::uint64_t claimTime(const ChainParams& chain, std::uint64_t epoch);

/// The rewards subsystem's state. Two leaf locks, never held together nor across a network call:
/// rewardsMu_ guards the published snapshot, scannedWallet and the wallet a snapshot must be made
/// for; stateMu_ guards the tracked epochs (minedEpochs), the wallet they belong to and the time of
/// the last automatic claim. A lone atomic flag keeps claims and withdrawals one at a time.
class RewardState {
 public:
  /// The wallet switch: forgets the tracked epochs and the scan, so the next refresh scans again.
  void onWalletSwitch(const std::optional<WalletId>& wallet) EXCLUDES(stateMu_, rewardsMu_);

  [[nodiscard]] RewardSnapshot snapshot() const EXCLUDES(rewardsMu_);
  /// The epochs of `wallet`'s rows whose Ready is true, ascending; none while the snapshot is
  /// another wallet's.
  [[nodiscard]] std::vector<std::uint64_t> readyEpochs(const WalletId& wallet) const EXCLUDES(rewardsMu_);

  /// The wallet whose scan of recent epochs last completed; none forces a scan.
  [[nodiscard]] std::optional<WalletId> scannedWallet() const EXCLUDES(rewardsMu_);
  void setScannedWallet(const std::optional<WalletId>& wallet) EXCLUDES(rewardsMu_);

  /// Tracks an epoch of `wallet`'s, unless the loaded wallet changed meanwhile.
  void addMined(std::uint64_t epoch, const WalletId& wallet) EXCLUDES(stateMu_);
  void removeMined(std::uint64_t epoch) EXCLUDES(stateMu_);
  /// The tracked epochs, ascending.
  [[nodiscard]] std::vector<std::uint64_t> minedEpochs() const EXCLUDES(stateMu_);

  /// A refresh that could not read the chain time: only the error changes.
  void setRwErr(std::string text) EXCLUDES(rewardsMu_);
  /// A completed refresh: the rows and figures, keeping each ledger or token balance that is
  /// none in `next` (its read failed) at its previous value; rwErr becomes empty. A snapshot made
  /// for a wallet switched away meanwhile is dropped; returns whether it was published.
  bool publish(RewardSnapshot next) EXCLUDES(rewardsMu_);

  /// Starts a claim or withdrawal unless one is in progress; whether it started.
  [[nodiscard]] bool beginRewardTx() {
    bool idle = false;
    return rewardTxBusy_.compare_exchange_strong(idle, true);
  }
  /// Ends the claim or withdrawal begun.
  void endRewardTx() { rewardTxBusy_.store(false); }
  /// Whether a claim or withdrawal is in progress.
  [[nodiscard]] bool rewardTxBusy() const { return rewardTxBusy_.load(); }

  /// Whether an automatic claim may be attempted at `now`: none was, or the last one is an
  /// `interval` ago.
  [[nodiscard]] bool autoClaimDue(std::chrono::steady_clock::time_point now,
                                  std::chrono::nanoseconds interval) const EXCLUDES(stateMu_);
  /// Notes an automatic claim attempted at `now`.
  void noteAutoClaim(std::chrono::steady_clock::time_point now) EXCLUDES(stateMu_);

 private:
  mutable Mutex rewardsMu_;
  RewardSnapshot snap_ GUARDED_BY(rewardsMu_);
  std::optional<WalletId> scannedWallet_ GUARDED_BY(rewardsMu_);
  /// The loaded wallet, as rewardsMu_'s side knows it.
  std::optional<WalletId> snapFor_ GUARDED_BY(rewardsMu_);

  mutable Mutex stateMu_;
  std::optional<WalletId> wallet_ GUARDED_BY(stateMu_);
  std::set<std::uint64_t> minedEpochs_ GUARDED_BY(stateMu_);
  /// When the tracker last attempted an automatic claim; none before the first.
  std::optional<std::chrono::steady_clock::time_point> lastAutoClaim_ GUARDED_BY(stateMu_);

  /// A lone atomic flag that keeps claims and withdrawals one at a time.
  std::atomic<bool> rewardTxBusy_{false};
};

/// Everything the tracker, claims and withdrawals read and write.
struct RewardEnv {
  RpcClient& rpc;
  const ChainParams& chain;
  Session& session;
  SettingsStore& settings;
  Sender& sender;
  Log& log;
  RewardState& rewards;
  WakeSignal& rewardWake;
  /// What the tracker's waits between refreshes wait through, and the automatic claim's
  /// interval and the snapshot's time are read on.
  Clock& clock = systemClock();
};

/// Scans the latest (at most 169) epochs for unclaimed work of `wallet` and tracks them. Silent
/// on failure; the scan counts as done only when every work read succeeded.
void initialScan(RewardEnv& env, const WalletId& wallet);

/// Rebuilds the snapshot for the loaded wallet; without one, nothing changes.
void refreshRewards(RewardEnv& env);

/// The tracker task: refresh, automatic claim, then wait 60 s of the clock or for rewardWake;
/// until `stop`.
void rewardLoop(RewardEnv env, const std::stop_token& stop);

/// Claims the oldest (at most 100) ready epochs into the ledger. Returns the user's message.
[[nodiscard]] Result<std::string> doClaim(RewardEnv& env);

/// Withdraws everything the ledger holds for the wallet into it. Returns the user's message.
[[nodiscard]] Result<std::string> doWithdraw(RewardEnv& env);

/// Claims when automatic claiming is on, the last attempt is a whole interval ago and the oldest
/// ready epoch has been claimable for a whole interval.
void maybeAutoClaim(RewardEnv& env);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::RewardFailure> : std::true_type {};
