// Typed views of the three contracts, read at the latest block.

#include "chain/views.hpp"

#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/reads.hpp"

namespace cairn {

// Reads mining, token and lots figures by calling contract view functions by signature, with
// addresses and epochs passed as ABI words. Nothing is cached, so each call asks the node again,
// and a failed read goes back to the caller as an error, except in pendingReward.
Result<mpz_class> workOf(RpcClient& rpc, std::uint64_t epoch, const Address& addr) {
  return callU(rpc, miningAddr, "workOf(uint256,address)", {u64(epoch), addr.word()});
}

Result<bool> isClaimed(RpcClient& rpc, std::uint64_t epoch, const Address& addr) {
  auto w = callU(rpc, miningAddr, "claimed(uint256,address)", {u64(epoch), addr.word()});
  // Returned before the comparison, so a failed read is never taken for "not claimed".
  if (!w) return std::unexpected(w.error());
  return *w != 0;
}

OptBig pendingReward(RpcClient& rpc, std::uint64_t epoch, const Address& addr) {
  auto w = callU(rpc, miningAddr, "pendingReward(uint256,address)", {u64(epoch), addr.word()});
  // The error's reason is dropped here; a reward of 0 is still a value, distinct from none.
  if (!w) return std::nullopt;
  return *w;
}

Result<mpz_class> cairnBalance(RpcClient& rpc, const Address& addr) {
  return callU(rpc, tokenAddr, "balanceOf(address)", {addr.word()});
}

Result<mpz_class> lotsProgress(RpcClient& rpc, const Address& addr) {
  return callU(rpc, lotsAddr, "progress(address)", {addr.word()});
}

Result<mpz_class> lotsCredited(RpcClient& rpc, const Address& addr) {
  return callU(rpc, lotsAddr, "credited(address)", {addr.word()});
}

// An ABI bool fills a whole word: 0 gives false, 1 gives true.
bool startedWord(std::span<const std::uint8_t> data) {
  return word(data, 0) != 0;
}

// Two calls in sequence; if either fails there is no result, never a half-filled one.
Result<OpenedEpoch> lastOpenedLatest(RpcClient& rpc) {
  auto started = ethCallAt(rpc, std::nullopt, miningAddr, calldata("started()"), BlockSel{"latest"});
  if (!started) return std::unexpected(started.error());
  auto opened = callU(rpc, miningAddr, "lastOpenedEpoch()");
  if (!opened) return std::unexpected(opened.error());
  return OpenedEpoch{low64(*opened), startedWord(*started)};
}

}  // namespace cairn
