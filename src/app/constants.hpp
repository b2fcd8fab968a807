#pragma once
// Constants fixed before the entry sequence runs, read without a lock.

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace cairn {

inline constexpr int consolePort = 8789;
/// The gas limit of every submit transaction, and the gas one proof is assumed to cost.
inline constexpr std::uint64_t submitGasLimit = 1'400'000;
/// The gas of one proof submission as measured on the contract: the low and high end of the cost
/// the console shows. The limit stays above both, so that a proof never runs out of gas.
inline constexpr std::uint64_t proofGasLo = 1'040'000;
inline constexpr std::uint64_t proofGasHi = 1'120'000;
static_assert(proofGasLo <= proofGasHi && proofGasHi < submitGasLimit);

/// CAIRN_TEST_DIFFICULTY read as a base-10 integer with optional sign, else none.
[[nodiscard]] OptBig parseTestDifficulty(const std::optional<std::string>& text);

}  // namespace cairn
