#pragma once
// An account or contract address: read once where its text arrives (a node's answer, a test's
// fixture) and carried as 20 bytes from there on, so a malformed text never travels further.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/result.hpp"

namespace cairn {

/// Why a text is no address.
enum class ParseFailure { badAddress = 1 };  ///< not "0x" (optional) and 40 hexadecimal digits
template <>
inline constexpr std::string_view kindDomain<ParseFailure> = "parse";
inline constexpr auto parseFailureNames = std::to_array<std::string_view>({"badAddress"});
template <>
inline constexpr std::span<const std::string_view> kindNames<ParseFailure> = parseFailureNames;

class Address {
 public:
  static constexpr std::size_t size = 20;
  using Raw = std::array<std::uint8_t, size>;

  /// The zero address.
  constexpr Address() = default;

  /// The address of exactly 40 hexadecimal digits of either case, "0x" or "0X" optional; any
  /// other text is an error of kind ParseFailure::badAddress.
  [[nodiscard]] static Result<Address> parse(std::string_view text);
  [[nodiscard]] static constexpr Address fromBytes(const Raw& bytes) { return Address(bytes); }

  [[nodiscard]] constexpr const Raw& bytes() const { return bytes_; }
  /// "0x" and 40 lower-case digits: the form nodes are given.
  [[nodiscard]] std::string text() const;
  /// The EIP-55 mixed-case form, for display only.
  [[nodiscard]] std::string checksummed() const;
  /// The address as an ABI word: 12 zero bytes, then the 20 address bytes.
  [[nodiscard]] Hash32 word() const;

  friend constexpr bool operator==(const Address&, const Address&) = default;

 private:
  constexpr explicit Address(const Raw& bytes) : bytes_(bytes) {}

  /// The bytes of an address text; none for anything but 40 digits behind an optional prefix.
  /// Shared by parse and the compile-time literal, so both accept the same texts.
  static constexpr std::optional<Raw> decode(std::string_view text) {
    text = stripHexPrefix(text);
    if (text.size() != 2 * size) return std::nullopt;
    Raw out{};
    for (std::size_t i = 0; i < size; ++i) {
      auto hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
      if (!hi || !lo) return std::nullopt;
      out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
    }
    return out;
  }
  friend consteval Address operator""_address(const char* text, std::size_t length);

  Raw bytes_{};
};

namespace detail {
/// Not constexpr on purpose: reaching it while a literal is evaluated stops the compilation.
inline void addressLiteralIsMalformed() {}
}  // namespace detail

/// A built-in address written in the source, "0x..."_address; a malformed literal does not compile.
consteval Address operator""_address(const char* text, std::size_t length) {
  if (auto raw = Address::decode({text, length})) return Address(*raw);
  detail::addressLiteralIsMalformed();
  return {};
}

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::ParseFailure> : std::true_type {};
