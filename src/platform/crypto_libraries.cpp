/*
 * Starts libsodium; a repeated call also counts as success.
 */
#include <sodium.h>

#include "platform/platform.hpp"

namespace cairn::platform {

bool initCryptoLibraries() {
  return sodium_init() >= 0;
}

}  // namespace cairn::platform
