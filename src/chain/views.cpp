// Typed views of the three contracts, read at the latest block.

#include "chain/views.hpp"

#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/reads.hpp"

namespace cairn {

Result<mpz_class> workOf(RpcClient& rpc, std::uint64_t epoch, const Address& addr) {
  return callU(rpc, quarry_pit::workOf, {u64(epoch), addr.word()});
}

Result<bool> isClaimed(RpcClient& rpc, std::uint64_t epoch, const Address& addr) {
  auto w = callU(rpc, quarry_pit::claimed, {u64(epoch), addr.word()});
  if (!w) return std::unexpected(w.error());
  return *w != 0;
}

OptBig pendingReward(RpcClient& rpc, std::uint64_t epoch, const Address& addr) {
  auto w = callU(rpc, quarry_pit::pendingReward, {u64(epoch), addr.word()});
  if (!w) return std::nullopt;
  return *w;
}

Result<mpz_class> cairnBalance(RpcClient& rpc, const Address& addr) {
  return callU(rpc, cairn_token::balanceOf, {addr.word()});
}

Result<mpz_class> lotsProgress(RpcClient& rpc, const Address& addr) {
  return callU(rpc, ticket_vault::progress, {addr.word()});
}

Result<mpz_class> lotsCredited(RpcClient& rpc, const Address& addr) {
  return callU(rpc, ticket_vault::credited, {addr.word()});
}

// An ABI bool fills a whole word: 0 gives false, 1 gives true.
bool startedWord(std::span<const std::uint8_t> data) {
  return word(data, 0) != 0;
}

Result<OpenedEpoch> lastOpenedLatest(RpcClient& rpc) {
  auto started =
      ethCallAt(rpc, std::nullopt, quarry_pit::started.to, calldata(quarry_pit::started), BlockSel{"latest"});
  if (!started) return std::unexpected(started.error());
  auto opened = callU(rpc, quarry_pit::lastOpenedEpoch);
  if (!opened) return std::unexpected(opened.error());
  return OpenedEpoch{low64(*opened), startedWord(*started)};
}

}  // namespace cairn
