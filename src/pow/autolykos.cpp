/*
 * Recomputes the hit of one nonce and the target it has to stay below. Message and nonce pick one
 * table element; that element, hashed with both again, picks the elements that are summed and
 * hashed into the hit. No table is stored: each element is derived on demand in the caller's
 * ElemBuf, so threads must not share one.
 */
#include "pow/autolykos.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"

namespace cairn {

namespace {

constexpr std::array<std::uint8_t, elementMsgSize> buildElementMsg() {
  std::array<std::uint8_t, elementMsgSize> m{};
  // Word k = 258 becomes the bytes 0 0 0 0 0 0 1 2.
  for (std::size_t k = 0; k < elementMsgSize / 8; ++k)
    for (std::size_t b = 0; b < 8; ++b) m[8 * k + b] = static_cast<std::uint8_t>(k >> (8 * (7 - b)));
  return m;
}

void putBE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void putBE64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

std::uint64_t readBE64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

std::uint32_t readBE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Adds a 32-byte big-endian number into a 32-byte big-endian accumulator (mod 2^256).
void addBE256(Hash32& acc, const Hash32& term) {
  unsigned carry = 0;
  for (int i = 31; i >= 0; --i) {
    // 0xFF + 0x01 stores 0x00 and carries 1; the carry out of byte 0 is dropped, which gives the
    // mod 2^256.
    unsigned s = unsigned{acc[static_cast<size_t>(i)]} + term[static_cast<size_t>(i)] + carry;
    acc[static_cast<size_t>(i)] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
}

}  // namespace

const std::array<std::uint8_t, elementMsgSize> elementMsg = buildElementMsg();
const mpz_class maxTarget = (mpz_class(1) << 256) - 1;

void ElemBuf::reset() {
  bytes.fill(0);
  std::copy(elementMsg.begin(), elementMsg.end(), bytes.begin() + 8);
}

Hash32 blake2b256(std::span<const std::uint8_t> data) {
  Hash32 out;
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

Hash32 element(ElemBuf& buf, std::uint32_t j, std::uint32_t height) {
  putBE32(buf.bytes.data(), j);
  putBE32(buf.bytes.data() + 4, height);
  Hash32 d = blake2b256(buf.bytes);
  // Keeps the element below 2^248, so the 32 summed in hitCPU stay below 2^253 and cannot wrap.
  d[0] = 0;
  return d;
}

Hash32 hitCPU(ElemBuf& buf, std::uint64_t nonce, std::uint32_t height, std::uint32_t n, const Hash32& msg) {
  std::uint8_t nonceBE[8];
  putBE64(nonceBE, nonce);

  std::uint8_t first[40];
  std::memcpy(first, msg.data(), 32);
  std::memcpy(first + 32, nonceBE, 8);
  Hash32 h1 = blake2b256(first);
  // n must not be 0; the remainder is below n, so the cast loses nothing.
  auto i = static_cast<std::uint32_t>(readBE64(h1.data() + 24) % n);

  Hash32 e = element(buf, i, height);
  std::uint8_t seed[31 + 32 + 8];
  std::memcpy(seed, e.data() + 1, 31);
  std::memcpy(seed + 31, msg.data(), 32);
  std::memcpy(seed + 63, nonceBE, 8);
  Hash32 h2 = blake2b256(seed);

  // Window t reads bytes t..t+3; the last three windows run into a copy of the first bytes.
  std::uint8_t x[35];
  std::memcpy(x, h2.data(), 32);
  std::memcpy(x + 32, h2.data(), 3);
  Hash32 sum{};
  // At t = 31 the window is h2 bytes 31, 0, 1, 2. An index drawn twice is added twice.
  for (std::uint32_t t = 0; t < hitElements; ++t) addBE256(sum, element(buf, readBE32(x + t) % n, height));
  return blake2b256(sum);
}

Result<Hash32> targetFor(const mpz_class& difficulty) {
  // The difficulty comes from the chain: a zero or negative one is refused, not divided by.
  if (difficulty < 1) return fail(fmt::format(zh::difficultyInvalid, difficulty), PowFailure::badDifficulty);
  // Difficulty 1 leaves maxTarget itself; one above maxTarget gives 0, which no hit can be below.
  return toWord(maxTarget / difficulty);
}

bool meetsTarget(const Hash32& hit, const Hash32& target) {
  // Both are big-endian and equally long, so byte order is numeric order; a hit equal to the
  // target fails.
  return std::lexicographical_compare(hit.begin(), hit.end(), target.begin(), target.end());
}

}  // namespace cairn
