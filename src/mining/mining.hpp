#pragma once
// Mining control: the job of the open epoch, its 32-byte message, and the job loop.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/bytes.hpp"
#include "app/log.hpp"
#include "app/result.hpp"
#include "app/session.hpp"
#include "chain/chain.hpp"

namespace cairn {

/// keccak("Lodestake.v2.job"): the first word of every job message.
extern const Hash32 jobDomain;

/// One job: this machine's view of the open epoch for one beneficiary. Never
/// modified once published; readers keep the reference they took.
struct jobT {
  std::uint64_t epoch = 0;
  epochState state;
  std::uint64_t end = 0;  ///< Unix seconds: (Epoch + 1) * epochLength + genesis, wrapping
  std::string ben;        ///< the wallet the job was fetched for, lower case
};

/// Mining's share of the state: the published job and the last job message the contract
/// confirmed, both tied to the loaded wallet. stateMu guards every member; a leaf lock.
class MiningState {
 public:
  /// The wallet switch: forgets the job and the confirmation made for the previous wallet.
  void onWalletSwitch(const std::string& wallet);

  /// The job the workers mine; none until the job loop reads one.
  [[nodiscard]] std::shared_ptr<const jobT> currentJob() const;
  /// Publishes the job unless its beneficiary is no longer the loaded wallet (a poll that
  /// began before a switch). Returns whether it was published.
  bool publishJob(std::shared_ptr<const jobT> job);
  /// No job: the contract has not started.
  void clearJob();

  /// Whether the contract confirmed the job message of this epoch for this wallet.
  [[nodiscard]] bool jobConfirmed(std::uint64_t epoch, std::string_view wallet) const;
  /// Records the confirmation, unless the wallet was switched meanwhile.
  void confirmJob(std::uint64_t epoch, std::string_view wallet);

 private:
  mutable std::mutex stateMu;
  std::string wallet_;
  std::shared_ptr<const jobT> currentJob_;
  std::optional<std::uint64_t> verifiedEpoch_;  ///< confirmed for wallet_
};

/// The job message every hash is computed over: keccak of the eight ABI words
/// (jobDomain, chain, contract, epoch, challenge, beneficiary, value16, difficulty).
/// Pure; safe from any thread.
[[nodiscard]] Hash32 jobHeader(std::uint64_t chain, std::string_view contract, std::uint64_t epoch,
                               std::string_view beneficiary, std::uint16_t value16, const OptBig& difficulty,
                               const Hash32& challenge);

/// What the job loop reads and writes.
struct JobLoopEnv {
  RpcClient& rpc;
  const ChainParams& chain;
  Session& session;
  Log& log;
  MiningState& mining;
};

/// The job of the last opened epoch, all read at one block; none while the contract has
/// not started. Once per epoch and wallet the contract must confirm the job message, else
/// the error is of kind jobMismatch.
[[nodiscard]] Result<std::optional<jobT>> fetchJob(JobLoopEnv& env, std::string_view beneficiary);

struct openedEpoch {
  std::uint64_t epoch = 0;
  bool started = false;
};
/// The last opened epoch and whether mining has started, read at the latest block.
[[nodiscard]] Result<openedEpoch> lastOpenedLatest(RpcClient& rpc);

/// One poll of the job loop: reads and publishes the job while mining is on and
/// a wallet is loaded. `failures` counts failed polls in a row (the loop keeps it).
void pollJob(JobLoopEnv& env, std::uint64_t& failures);

/// The job-loop task: a poll every five seconds, forever.
[[noreturn]] void jobLoop(JobLoopEnv env);

}  // namespace cairn
