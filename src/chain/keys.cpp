// Private keys from pasted text, their addresses, and the EIP-55 display form.

#include <cctype>
#include <mutex>

#include <secp256k1.h>
#include <sodium.h>

#include "chain/chain.hpp"

namespace cairn {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// One context for the process, blinded with fresh randomness against side channels.
const secp256k1_context* keyContext() {
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<unsigned char, 32> seed{};
    if (sodium_init() >= 0) randombytes_buf(seed.data(), seed.size());
    // Blinding is a protection, not a requirement: a context it fails on still works.
    [[maybe_unused]] int blinded = secp256k1_context_randomize(c, seed.data());
    sodium_memzero(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

}  // namespace

PrivKey::~PrivKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

Result<PrivKey> parsePrivKey(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first, text.find_last_not_of(blanks) - first + 1);
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() != 64) return fail("私钥应为 64 位十六进制（可带 0x）。注意：不是助记词，也不是钱包地址");

  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      sodium_memzero(bytes.data(), bytes.size());
      return fail("私钥里有非十六进制字符");
    }
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // Rejects 0 and every value at or above the group order n.
  bool valid = secp256k1_ec_seckey_verify(keyContext(), bytes.data()) == 1;
  PrivKey key(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  if (!valid) return fail("私钥数值无效");
  return key;
}

std::string privToAddr(const PrivKey& key) {
  secp256k1_pubkey pub;
  std::array<std::uint8_t, 65> raw{};
  size_t len = raw.size();
  // Only parsePrivKey makes keys and it checked the range, so this never fails.
  if (!secp256k1_ec_pubkey_create(keyContext(), &pub, key.bytes().data())) return {};
  secp256k1_ec_pubkey_serialize(keyContext(), raw.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  Hash32 h = keccak(std::span(raw).subspan(1));
  return "0x" + toHex(std::span(h).subspan(12));
}

std::string checksum(std::string_view addr) {
  if (addr.starts_with("0x")) addr.remove_prefix(2);
  std::string lower(addr);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string h = toHex(keccak({reinterpret_cast<const std::uint8_t*>(lower.data()), lower.size()}));
  for (std::size_t i = 0; i < lower.size() && i < h.size(); ++i)
    if (lower[i] >= 'a' && lower[i] <= 'f' && hexValue(h[i]) >= 8) lower[i] = static_cast<char>(lower[i] - 'a' + 'A');
  return "0x" + lower;
}

}  // namespace cairn
