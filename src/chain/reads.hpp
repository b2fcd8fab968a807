#pragma once
// Reads of the chain: contract calls through eth_call at a chosen block, the block to read at,
// block headers, gas estimates, an account's balance and the gas price.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/address.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "chain/contract_abi.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// A block tag ("latest", "finalized") or a block number.
using BlockSel = std::variant<std::string, std::uint64_t>;

struct BlockHead {
  std::uint64_t number = 0;
  std::uint64_t time = 0;  ///< Unix seconds
};

/// One epoch's state as the mining contract reports it.
struct EpochState {
  Hash32 challenge{};
  OptBig minDiff;
  OptBig totalWork;
  std::uint64_t submissions = 0;
  OptBig reward;
};

/// "eth_call" of `to` with the calldata at a block; `from` is left out when none.
[[nodiscard]] Result<Bytes> ethCallAt(RpcClient& rpc, const std::optional<Address>& from, const Address& to,
                                      std::span<const std::uint8_t> data, const BlockSel& block);
/// Word 0 of a view of one of the contracts, read at "latest".
[[nodiscard]] Result<mpz_class> callU(RpcClient& rpc, const ContractFunction& view,
                                      std::initializer_list<Hash32> args = {});
/// A read of the mining contract; at a block number B it tries B, B-2, B-4 until
/// one succeeds or one reverts.
[[nodiscard]] Result<Bytes> callAt(RpcClient& rpc, std::span<const std::uint8_t> data, const BlockSel& block);
/// The block for consistent reads: "latest" unless `useFinalized`, else the finalized block
/// (latest-2 when that is missing or ahead).
[[nodiscard]] Result<BlockSel> readBlock(RpcClient& rpc, bool useFinalized);
/// Number and time stamp of a block by tag; zh::noBlock when the node has no usable block.
[[nodiscard]] Result<BlockHead> getBlock(RpcClient& rpc, std::string_view tag);
/// The node's gas estimate for a call.
[[nodiscard]] Result<std::uint64_t> estimateGas(RpcClient& rpc, const Address& from, const Address& to,
                                                std::span<const std::uint8_t> data);
/// The account's balance in wei at the latest block.
[[nodiscard]] Result<mpz_class> getBalance(RpcClient& rpc, const Address& addr);
/// The node's gas price in wei; a quote of 0, or one padded with leading zeros, is a bad answer
/// and the next node is asked.
[[nodiscard]] Result<mpz_class> getGasPrice(RpcClient& rpc);
/// Decodes a quarry_pit::epochState result; words past the end read as 0.
[[nodiscard]] EpochState parseEpochState(std::span<const std::uint8_t> data);
[[nodiscard]] Result<EpochState> getEpochState(RpcClient& rpc, std::uint64_t epoch, const BlockSel& block);

}  // namespace cairn
