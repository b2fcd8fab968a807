/*
 * Hashes bytes in one pass through Crypto++; a text is viewed as raw bytes, without copying or a
 * terminator.
 */
#include "base/keccak.hpp"

#include <cryptopp/keccak.h>

namespace cairn {

Hash32 keccak(std::span<const std::uint8_t> data) {
  CryptoPP::Keccak_256 h;
  h.Update(data.data(), data.size());
  Hash32 out;
  h.Final(out.data());
  return out;
}

Hash32 keccakText(std::string_view text) {
  return keccak({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace cairn
