#pragma once
// The chain's faults, as both rigs meet them: the node stopped and restarted with its state, a
// reorganisation or rollback right after one of the wallet's transactions was mined, the wallet's
// BNB drained and refilled, the base fee raised and lowered; and the claimable work a restarted
// rig's automatic claim finds.

#include <chrono>
#include <mutex>
#include <string>

#include "base/address.hpp"
#include "devnet_chain.hpp"
#include "run_log.hpp"

namespace cairn::soak {

/// The calldata's first four bytes of a proof: a call of the mining contract's submit.
[[nodiscard]] std::string proofSelector();

class ChainFaults {
 public:
  ChainFaults(testing::DevnetChain& chain, const Address& wallet, RunLog& log);

  /// Stops the node for `down` and starts it from its state.
  void restart(std::chrono::seconds down);
  /// Waits for a block with one of the wallet's transactions (for the reorg, one of its proofs),
  /// then replaces the newest `depth` blocks with empty ones (anvil_reorg, once the chain has held
  /// its blocks for a few seconds, so that the sender has the receipt) or takes them back at once
  /// (anvil_rollback). Records
  /// every transaction the chain lost. A held chain mines no block for both rigs meanwhile.
  void reorgAfterWalletTx(int depth, bool rollback);
  /// Leaves the wallet half of what one proof costs for `hold`, then gives its balance back.
  void drainBalance(std::chrono::seconds hold);
  /// Holds the base fee at 50 gwei for `hold`, then puts it back where it was.
  void raiseBaseFee(std::chrono::seconds hold);
  /// Books work for the wallet in `count` epochs that have been claimable for over an hour, so
  /// that the next start of a rig claims them automatically. Returns whether devnet/seed did.
  bool seedClaimable(int count);

  /// The chain's latest block time, 0 when it cannot be read.
  [[nodiscard]] std::uint64_t now() const { return chain_.now(); }

 private:
  [[nodiscard]] std::uint64_t epochAt(std::uint64_t time) const;

  testing::DevnetChain& chain_;
  const Address wallet_;
  RunLog& log_;
  std::mutex seedMu_;
  std::uint64_t nextSeed_ = 0;  // guarded by seedMu_; the next epoch not booked yet
};

}  // namespace cairn::soak
