#pragma once
// The steps of a soak: every fault the rigs meet, and the one user action (a withdrawal pressed on
// both rigs at once) that the faults must not turn into a double spend.

#include <array>
#include <string_view>

namespace cairn::soak {

enum class Step {
  // Each rig's own fault proxy, one rig at a time.
  stall,               ///< every request held past the client's limit, then cut
  status429,           ///< a burst of 429 answers
  status5xx,           ///< bursts of 500, 502 and 503
  drop,                ///< connections closed without an answer
  garbage,             ///< a gateway's HTML page with status 200
  nullResult,          ///< null where a number is due
  staleCount,          ///< a pending count that lags behind the node's
  ruinousGasQuote,     ///< one endpoint quotes 5000 gwei (past the ceiling) for a gas pass, then 1 wei
  swallowAnswer,       ///< a broadcast the node took, its answer lost
  droppedFromPool,     ///< a broadcast the node took, then dropped from its pool before a block
  swallowingEndpoint,  ///< one endpoint answers broadcasts with their hash and passes none on
  lateAnswer,          ///< a broadcast answered long after the node took it
  holdAnswer,          ///< answers that overtake each other
  killInReceiptWait,   ///< kill -9 while the rig waits for the receipt of a mined transaction
  killAtRandom,        ///< kill -9 at a random moment
  // The chain, seen by both rigs.
  chainRestart,  ///< the node stopped and started again with its state kept
  reorg,         ///< the newest block replaced by an empty one, after one of the wallet's transactions
                 ///< and after its sender had the receipt
  rollback,      ///< the newest two blocks taken back, after one of the wallet's transactions
  balanceDrain,  ///< the wallet's BNB below what one proof costs, then refilled
  baseFee,       ///< the base fee raised far above the gas price, then lowered back
  withdraw,      ///< the user's action: withdraw pressed on both rigs at once
};

/// The proxy's faults, which each rig's lane deals.
inline constexpr std::array proxySteps{
    Step::stall,         Step::status429,       Step::status5xx,          Step::drop,
    Step::garbage,       Step::nullResult,      Step::staleCount,         Step::ruinousGasQuote,
    Step::swallowAnswer, Step::droppedFromPool, Step::swallowingEndpoint, Step::lateAnswer,
    Step::holdAnswer};
/// What the chain's lane deals.
inline constexpr std::array chainSteps{Step::chainRestart, Step::reorg,   Step::rollback,
                                       Step::balanceDrain, Step::baseFee, Step::withdraw};

/// The step's name in the run file and the report.
[[nodiscard]] std::string_view stepName(Step s);

}  // namespace cairn::soak
