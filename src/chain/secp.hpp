#pragma once
// The process's one secp256k1 context (internal to the chain subsystem).

#include <secp256k1.h>

namespace cairn {

/// Created on first use and randomised once against side channels; a const context is
/// safe to use from many threads at once. Needs libsodium initialised (the entry sequence does).
[[nodiscard]] const secp256k1_context* secpContext();

}  // namespace cairn
