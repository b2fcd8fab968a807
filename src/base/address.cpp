#include "base/address.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/keccak.hpp"

namespace cairn {

Result<Address> Address::parse(std::string_view text) {
  auto raw = decode(text);
  if (!raw) return fail("地址应为 0x 加 40 位十六进制数字", ParseFailure::badAddress);
  return Address(*raw);
}

std::string Address::text() const {
  return "0x" + toHex(bytes_);
}

std::string Address::checksummed() const {
  std::string digits = toHex(bytes_);
  // EIP-55: a letter is upper case where the matching digit of the hash of the lower-case text is 8 or more.
  std::string h = toHex(keccakText(digits));
  for (std::size_t i = 0; i < digits.size(); ++i)
    if (digits[i] >= 'a' && hexDigit(h[i]).value_or(0) >= 8)
      digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  return "0x" + digits;
}

Hash32 Address::word() const {
  Hash32 w{};
  std::ranges::copy(bytes_, w.begin() + (w.size() - size));
  return w;
}

}  // namespace cairn
