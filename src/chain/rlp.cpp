/*
 * Encodes from the inside out: rlpInt, rlpU and rlpBytes turn each field into a finished item, and
 * rlpList joins such items behind a header from rlpLen that counts their total bytes.
 */
#include "chain/rlp.hpp"

namespace cairn {

namespace {

Bytes minimalBigEndian(std::uint64_t v) {
  Bytes out;
  for (; v != 0; v >>= 8) out.insert(out.begin(), static_cast<std::uint8_t>(v & 0xff));
  return out;
}

}  // namespace

Bytes rlpLen(std::size_t len, std::uint8_t base) {
  if (len < 56) return {static_cast<std::uint8_t>(base + len)};
  Bytes digits = minimalBigEndian(len);
  // A payload of 1024 bytes needs two length digits, so its string header is 0xb9 0x04 0x00.
  Bytes out{static_cast<std::uint8_t>(base + 55 + digits.size())};
  out.insert(out.end(), digits.begin(), digits.end());
  return out;
}

Bytes rlpBytes(std::span<const std::uint8_t> data) {
  if (data.size() == 1 && data[0] < rlpStringBase) return {data[0]};
  Bytes out = rlpLen(data.size(), rlpStringBase);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes rlpList(const std::vector<Bytes>& items) {
  std::size_t len = 0;
  for (const auto& item : items) len += item.size();
  Bytes out = rlpLen(len, rlpListBase);
  out.reserve(out.size() + len);
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

Bytes rlpInt(const mpz_class& v) {
  Bytes digits;
  // Zero skips this and stays empty, which encodes as 0x80.
  if (v > 0) {
    // Bits round up to whole bytes: 256 has 9 bits and gets 2 bytes.
    digits.resize((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8);
    std::size_t count = 0;
    mpz_export(digits.data(), &count, 1, 1, 1, 0, v.get_mpz_t());
    digits.resize(count);
  }
  return rlpBytes(digits);
}

Bytes rlpU(std::uint64_t v) {
  return rlpBytes(minimalBigEndian(v));
}

}  // namespace cairn
