#pragma once
// Keccak-256 as Ethereum uses it (the original padding, not SHA3-256): transaction hashes,
// addresses of public keys, function selectors.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.hpp"

namespace cairn {

[[nodiscard]] Hash32 keccak(std::span<const std::uint8_t> data);

/// Keccak-256 of the bytes of a text.
[[nodiscard]] Hash32 keccakText(std::string_view text);

}  // namespace cairn
