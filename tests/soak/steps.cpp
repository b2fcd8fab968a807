/*
 * Turns each soak step into a fixed English label through one stateless switch, so concurrent
 * calls need no lock.
 */
#include "steps.hpp"

namespace cairn::soak {

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them.
std::string_view stepName(Step s) {
  switch (s) {
    case Step::stall:
      return "stall";
    case Step::status429:
      return "http 429";
    case Step::status5xx:
      return "http 5xx";
    case Step::drop:
      return "dropped connection";
    case Step::garbage:
      return "garbage";
    case Step::nullResult:
      return "null result";
    case Step::staleCount:
      return "stale count";
    case Step::ruinousGasQuote:
      // The amounts here and the block counts below are plain text, so changing a fault's numbers
      // means editing its label too.
      return "gas price quoted at 5000 gwei, then 1 wei";
    case Step::swallowAnswer:
      return "answer lost after a broadcast";
    case Step::droppedFromPool:
      return "transaction dropped from the pool";
    case Step::swallowingEndpoint:
      return "an endpoint swallows broadcasts";
    case Step::lateAnswer:
      return "late answer";
    case Step::holdAnswer:
      return "answers swapped";
    case Step::killInReceiptWait:
      return "kill -9 in a receipt wait";
    case Step::killAtRandom:
      return "kill -9 at a random moment";
    case Step::chainRestart:
      return "chain stopped and restarted";
    case Step::reorg:
      return "reorg of 1 block";
    case Step::rollback:
      return "rollback of 2 blocks";
    case Step::balanceDrain:
      return "BNB drained and refilled";
    case Step::baseFee:
      return "base fee raised and lowered";
    case Step::withdraw:
      return "withdraw on both rigs";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new Step has no label.
  return "?";
}

}  // namespace cairn::soak
