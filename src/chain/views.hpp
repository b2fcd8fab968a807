#pragma once
// Typed views of the three contracts, read at the latest block.

#include <cstdint>
#include <span>

#include "base/address.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "chain/rpc.hpp"

namespace cairn {

[[nodiscard]] Result<mpz_class> workOf(RpcClient& rpc, std::uint64_t epoch, const Address& addr);
[[nodiscard]] Result<bool> isClaimed(RpcClient& rpc, std::uint64_t epoch, const Address& addr);
/// None when the read fails.
[[nodiscard]] OptBig pendingReward(RpcClient& rpc, std::uint64_t epoch, const Address& addr);
[[nodiscard]] Result<mpz_class> cairnBalance(RpcClient& rpc, const Address& addr);
[[nodiscard]] Result<mpz_class> lotsProgress(RpcClient& rpc, const Address& addr);
[[nodiscard]] Result<mpz_class> lotsCredited(RpcClient& rpc, const Address& addr);

/// Whether a started() result says mining has started.
[[nodiscard]] bool startedWord(std::span<const std::uint8_t> data);

struct OpenedEpoch {
  std::uint64_t epoch = 0;
  bool started = false;
};
/// The last opened epoch and whether mining has started, read at the latest block.
[[nodiscard]] Result<OpenedEpoch> lastOpenedLatest(RpcClient& rpc);

}  // namespace cairn
