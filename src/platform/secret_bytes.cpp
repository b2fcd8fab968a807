/*
 * Zeroes secret memory through sodium_memzero, which the compiler may not optimise away, before a
 * buffer is emptied or replaced.
 */
#include <sodium.h>

#include "platform/platform.hpp"

namespace cairn::platform {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace cairn::platform
