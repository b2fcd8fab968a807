#pragma once
// The Autolykos v2 proof of work on the processor: the ground truth every GPU result is checked
// against.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace cairn {

/// Why the proof of work has nothing to compute with.
enum class PowFailure {
  badDifficulty = 1,  ///< a difficulty below 1: no target to divide out
  badVectors,         ///< the reference vector file is unreadable
};
template <>
inline constexpr std::string_view kindDomain<PowFailure> = "pow";
inline constexpr auto powFailureNames = std::to_array<std::string_view>({"badDifficulty", "badVectors"});
template <>
inline constexpr std::span<const std::string_view> kindNames<PowFailure> = powFailureNames;

inline constexpr std::uint32_t hitElements = 32;  // k: elements summed per hit
inline constexpr std::size_t elementMsgSize = 8192;
inline constexpr std::size_t elemBufSize = 8 + elementMsgSize;

/// The numbers 0..1023 as 8-byte big-endian words: the fixed message of the element hash.
extern const std::array<std::uint8_t, elementMsgSize> elementMsg;
/// 2^256 - 1: a difficulty d is the target maxTarget / d.
extern const mpz_class maxTarget;

/// The element hash's working buffer: BE32(j) ‖ BE32(height) ‖ elementMsg.
/// Each caller owns one; `element` rewrites only its first 8 bytes.
struct ElemBuf {
  std::array<std::uint8_t, elemBufSize> bytes;
  ElemBuf() { reset(); }
  /// Zeroes the buffer and copies elementMsg behind the 8 leading bytes.
  void reset();
};

/// Table element j at `height`: BLAKE2b-256 of the buffer with its first byte zeroed.
[[nodiscard]] Hash32 element(ElemBuf& buf, std::uint32_t j, std::uint32_t height);

/// The hit of a nonce for a table of n elements (n ≥ 1) at `height` and job message `msg`.
[[nodiscard]] Hash32 hitCPU(ElemBuf& buf, std::uint64_t nonce, std::uint32_t height, std::uint32_t n,
                            const Hash32& msg);

/// floor((2^256 − 1) / difficulty) as 32 big-endian bytes; an error for a difficulty below 1.
[[nodiscard]] Result<Hash32> targetFor(const mpz_class& difficulty);

/// The acceptance rule: the hit is below the target, both read big-endian.
[[nodiscard]] bool meetsTarget(const Hash32& hit, const Hash32& target);

/// BLAKE2b-256 (unkeyed) of the bytes.
[[nodiscard]] Hash32 blake2b256(std::span<const std::uint8_t> data);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::PowFailure> : std::true_type {};
