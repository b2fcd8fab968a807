#pragma once
// The chain binding check: the right chain, the right contract set, and the mining contract's
// parameters, before any GPU work or transaction.

#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// The chain's parameters, read once the node and the contracts passed the binding check;
/// never changed afterwards, so every task reads them without a lock.
struct ChainParams {
  std::uint64_t chainId = 0;
  std::uint64_t genesis = 0;          ///< Unix seconds: the start of epoch 0
  std::uint64_t epochLength = 0;      ///< seconds
  std::uint64_t submissionGrace = 0;  ///< seconds after an epoch's end in which proofs still count
  std::uint32_t tableSize = 0;        ///< elements
  OptBig minDifficultyFloor;
  std::uint64_t targetSubmissions = 0;
  std::uint64_t feeBps = 0;   ///< basis points
  bool useFinalized = false;  ///< contract state is read at the finalized block
};

/// Proof that the node is not the chain and contracts this miner is for: no retry can help.
enum class BindingMismatch {
  chainId = 1,  ///< a well-formed chain ID other than 56
  contracts,    ///< the mining contract names another token or ledger
};
template <>
inline constexpr std::string_view kindDomain<BindingMismatch> = "binding";
inline constexpr auto bindingMismatchNames = std::to_array<std::string_view>({"chainId", "contracts"});
template <>
inline constexpr std::span<const std::string_view> kindNames<BindingMismatch> = bindingMismatchNames;

/// One attempt: chain ID 56, the contract set, the seven parameters. A wrong chain or
/// contract set is an error of a BindingMismatch kind.
[[nodiscard]] Result<ChainParams> loadChainInfo(RpcClient& rpc);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::BindingMismatch> : std::true_type {};
