#pragma once
// The job-loop task: reads the job every five seconds while mining is on and publishes it
// for the workers.

#include <cstdint>
#include <functional>
#include <stop_token>

#include "app/log.hpp"
#include "app/session.hpp"
#include "base/clock.hpp"
#include "chain/binding.hpp"
#include "chain/rpc.hpp"
#include "mining/job.hpp"
#include "mining/mining_state.hpp"

namespace cairn {

/// What the job loop reads and writes.
struct JobLoopEnv {
  RpcClient& rpc;
  const ChainParams& chain;
  Session& session;
  Log& log;
  MiningState& mining;
  /// Called with every job a poll published (the entry sequence opens epochs here).
  std::function<void(const Job&)> afterPoll = {};
  /// What the loop waits through between polls.
  Clock& clock = systemClock();
};

/// The job of the last opened epoch, all read at one block; none while the contract has
/// not started. Once per epoch and wallet the contract must confirm the job message, else
/// the error is a JobFailure::headerMismatch.
[[nodiscard]] Result<std::optional<Job>> fetchJob(JobLoopEnv& env, const WalletId& wallet);

/// One poll of the job loop: reads and publishes the job while mining is on and
/// a wallet is loaded. `failures` counts failed polls in a row (the loop keeps it).
void pollJob(JobLoopEnv& env, std::uint64_t& failures);

/// The job-loop task: a poll every five seconds until `stop` (never, in the program).
void jobLoop(JobLoopEnv env, const std::stop_token& stop = {});

}  // namespace cairn
