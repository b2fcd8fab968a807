// Private keys from pasted text and their addresses.

#include "chain/keys.hpp"

#include <sodium.h>

#include <array>

#include "app/messages_zh.hpp"
#include "base/check.hpp"
#include "base/hex.hpp"
#include "base/keccak.hpp"
#include "base/text.hpp"
#include "chain/secp.hpp"

namespace cairn {

const secp256k1_context* secpContext() {
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<unsigned char, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    // Blinding is a protection, not a requirement: a context it fails on still works.
    [[maybe_unused]] int blinded = secp256k1_context_randomize(c, seed.data());
    sodium_memzero(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

PrivKey::~PrivKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

Result<PrivKey> parsePrivKey(std::string_view text) {
  text = trimSpace(text);
  // "0x", then "0X" from what is left: both forms that wallets show are accepted, even doubled.
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() != 64) return fail(zh::keyLength, KeyFailure::badLength);

  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (!hi || !lo) {
      sodium_memzero(bytes.data(), bytes.size());
      return fail(zh::keyNotHex, KeyFailure::notHex);
    }
    bytes[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
  }
  // Rejects 0 and every value at or above the group order n.
  bool valid = secp256k1_ec_seckey_verify(secpContext(), bytes.data()) == 1;
  PrivKey key(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  if (!valid) return fail(zh::keyValueInvalid, KeyFailure::badValue);
  return key;
}

Address privToAddr(const PrivKey& key) {
  secp256k1_pubkey pub;
  std::array<std::uint8_t, 65> raw{};
  size_t len = raw.size();
  // Only parsePrivKey makes keys and it checked the range, so this cannot fail: a zero address
  // here would be a wallet nobody owns.
  CAIRN_ASSERT(secp256k1_ec_pubkey_create(secpContext(), &pub, key.bytes().data()) == 1);
  secp256k1_ec_pubkey_serialize(secpContext(), raw.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The address is the last 20 bytes of the hash of the public key's coordinates.
  Hash32 h = keccak(std::span(raw).subspan(1));
  Address::Raw out{};
  std::ranges::copy(std::span(h).last<Address::size>(), out.begin());
  return Address::fromBytes(out);
}

}  // namespace cairn
