#pragma once
// The job of the open epoch and its 32-byte message, confirmed against the contract.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/wallet_id.hpp"
#include "base/address.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "chain/reads.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// keccak("Lodestake.v2.job"): the first word of every job message.
extern const Hash32 jobDomain;

/// One job: this machine's view of the open epoch for one beneficiary. Never
/// modified once published; readers keep the reference they took.
struct Job {
  std::uint64_t epoch = 0;
  EpochState state;
  std::uint64_t end = 0;  ///< Unix seconds: (Epoch + 1) * epochLength + genesis, wrapping
  WalletId wallet;        ///< the wallet the job was fetched for: the beneficiary and payer
};

/// The job message every hash is computed over: keccak of the eight ABI words
/// (jobDomain, chain, contract, epoch, challenge, beneficiary, value16, difficulty).
/// Pure; safe from any thread.
[[nodiscard]] Hash32 jobHeader(std::uint64_t chain, const Address& contract, std::uint64_t epoch,
                               const Address& beneficiary, std::uint16_t value16, const OptBig& difficulty,
                               const Hash32& challenge);

/// Why mining must stop whatever the node says next.
enum class JobFailure {
  headerMismatch = 1,  ///< the contract's job message differs from ours: every hash would be wasted
};
template <>
inline constexpr std::string_view kindDomain<JobFailure> = "job";
inline constexpr auto jobFailureNames = std::to_array<std::string_view>({"headerMismatch"});
template <>
inline constexpr std::span<const std::string_view> kindNames<JobFailure> = jobFailureNames;

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::JobFailure> : std::true_type {};
