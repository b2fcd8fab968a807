#pragma once
// Epoch opening: a miner that sees the chain's clock in an epoch nobody opened opens it.

#include <chrono>
#include <cstdint>

#include "app/log.hpp"
#include "base/clock.hpp"
#include "chain/binding.hpp"
#include "chain/rpc.hpp"
#include "mining/gas_monitor.hpp"
#include "mining/job.hpp"
#include "mining/mining_state.hpp"
#include "mining/send.hpp"

namespace cairn {

/// Opens the epoch the chain's clock is in when nobody has opened it, with a back-off after
/// failures. Owned by the job-loop task: its members need no lock.
struct EpochOpener {
  RpcClient& rpc;
  const ChainParams& chain;
  GasState& gas;
  MiningState& mining;
  Log& log;
  SendFn send;
  /// The back-off's retry time is read on it.
  Clock& clock = systemClock();

  std::uint64_t openSettledEpoch = ~std::uint64_t{0};  ///< known to be open
  std::int64_t openFailures = 0;  ///< failed attempts since this machine last opened an epoch
  std::chrono::system_clock::time_point openRetryAt{};

  /// Called after every poll that published job `j`.
  void maybeOpenEpoch(const Job& j);
};

/// The wait after the k-th failed opening in a row (k from 0): 5 s × 2^min(k, 5).
[[nodiscard]] std::chrono::seconds openBackoff(std::int64_t k);

}  // namespace cairn
