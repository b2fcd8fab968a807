#pragma once
// Pieces of the JSON-RPC transport shared between its files (internal to the chain subsystem).

#include "app/result.hpp"

namespace cairn {

/// Points the fail-over walk at the first endpoint again; called by setupRPC.
void resetRpcCursor();

/// A node answer that no other endpoint would answer differently: a revert, or a
/// message about the nonce, insufficient funds or a transaction already known.
[[nodiscard]] bool isFinalAnswer(const Error& e);

}  // namespace cairn
