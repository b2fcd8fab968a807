#pragma once
// Private keys from pasted text, and their addresses.

#include <array>
#include <cstdint>
#include <string_view>

#include "app/address.hpp"
#include "app/result.hpp"

namespace cairn {

class PrivKey;

/// A key from 64 hex digits (blanks around and a "0x"/"0X" prefix allowed); the
/// error says what is wrong without echoing the text.
[[nodiscard]] Result<PrivKey> parsePrivKey(std::string_view text);

/// A valid secp256k1 private key (only parsePrivKey makes one); the bytes are
/// wiped when it goes away.
class PrivKey {
 public:
  PrivKey(const PrivKey&) = default;
  PrivKey& operator=(const PrivKey&) = default;
  ~PrivKey();
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  explicit PrivKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  friend Result<PrivKey> parsePrivKey(std::string_view text);
  std::array<std::uint8_t, 32> bytes_;
};

/// The address of a key.
[[nodiscard]] Address privToAddr(const PrivKey& key);

}  // namespace cairn
