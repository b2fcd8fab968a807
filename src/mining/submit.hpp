#pragma once
// The submitter: turns each queued solution into a proof transaction, and refuses to spend
// gas on one that cannot count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "app/log.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/queues.hpp"
#include "chain/binding.hpp"
#include "chain/rpc.hpp"
#include "mining/job.hpp"
#include "mining/mining_state.hpp"
#include "mining/send.hpp"

namespace cairn {

/// One found nonce on its way to the chain.
struct Solution {
  std::shared_ptr<const Job> job;  ///< the job the worker mined
  std::uint64_t nonce = 0;
  mpz_class diff;         ///< the difficulty the worker mined at; the proof claims it
  std::int64_t card = 0;  ///< the id of the worker that found it, whose counts its outcome joins
};

/// Room of the queue from the workers to the submitter.
inline constexpr std::size_t solutionQueueRoom = 64;
using SolutionQueue = BoundedQueue<Solution>;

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
  /// The chain time's fallback and the proof's window are read on it; the lane checks the window
  /// on the same clock.
  Clock& clock = systemClock();
  /// The epoch whose cap message was last logged.
  std::uint64_t capLoggedEpoch = ~std::uint64_t{0};
};

/// The chain's current time: the latest block's time stamp (refreshing clockSkew against the
/// clock's), or the clock's time corrected by clockSkew when the block cannot be read.
[[nodiscard]] std::uint64_t blockTime(RpcClient& rpc, MiningState& mining, const Clock& clock);

/// Handles one solution of the card (a worker id) completely, including the wait for its receipt.
void handleSolution(SubmitEnv& env, const std::shared_ptr<const Job>& job, std::uint64_t nonce,
                    const mpz_class& diff, std::int64_t card);

/// The submitter task: solutions one at a time in arrival order, until `stop`.
void submitter(SubmitEnv env, SolutionQueue& queue, const std::stop_token& stop = {});

}  // namespace cairn
