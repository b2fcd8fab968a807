#pragma once
// Pieces of the JSON-RPC transport shared between its files (internal to the chain subsystem).

#include "app/result.hpp"

namespace cairn {

/// A node answer that no other endpoint would answer differently: a revert, a transaction
/// already known, a nonce refused, or funds that do not pay.
[[nodiscard]] bool isFinalAnswer(const Error& e);

}  // namespace cairn
