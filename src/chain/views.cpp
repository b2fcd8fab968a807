// Typed views of the three contracts, read at the latest block.

#include "chain/chain.hpp"

namespace cairn {

Result<mpz_class> workOf(std::uint64_t epoch, std::string_view addr) {
  return callU(miningAddr, "workOf(uint256,address)", {u64(epoch), addrWord(addr)});
}

Result<bool> isClaimed(std::uint64_t epoch, std::string_view addr) {
  auto w = callU(miningAddr, "claimed(uint256,address)", {u64(epoch), addrWord(addr)});
  if (!w) return std::unexpected(w.error());
  return *w != 0;
}

OptBig pendingReward(std::uint64_t epoch, std::string_view addr) {
  auto w = callU(miningAddr, "pendingReward(uint256,address)", {u64(epoch), addrWord(addr)});
  if (!w) return std::nullopt;
  return *w;
}

Result<mpz_class> cairnBalance(std::string_view addr) {
  return callU(tokenAddr, "balanceOf(address)", {addrWord(addr)});
}

Result<mpz_class> lotsProgress(std::string_view addr) {
  return callU(lotsAddr, "progress(address)", {addrWord(addr)});
}

Result<mpz_class> lotsCredited(std::string_view addr) {
  return callU(lotsAddr, "credited(address)", {addrWord(addr)});
}

}  // namespace cairn
