#pragma once
// Private keys from pasted text, and their addresses.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "base/address.hpp"
#include "base/result.hpp"

namespace cairn {

class PrivKey;

/// Why a text is no private key; the text itself is never repeated.
enum class KeyFailure {
  badLength = 1,  ///< not 64 digits once blanks and the prefix are gone
  notHex,         ///< a character that is no hexadecimal digit
  badValue,       ///< 0, or not below the curve's order: no key signs with it
};
template <>
inline constexpr std::string_view kindDomain<KeyFailure> = "key";
inline constexpr auto keyFailureNames = std::to_array<std::string_view>({"badLength", "notHex", "badValue"});
template <>
inline constexpr std::span<const std::string_view> kindNames<KeyFailure> = keyFailureNames;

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

template <>
struct std::is_error_code_enum<cairn::KeyFailure> : std::true_type {};
