/*
 * Checks the CPU proof-of-work from its parts up to the final comparison: the fixed message, one
 * table element, the whole hit, the target and the hit-below-target test. The hit is held against
 * a stored reference and against slowHit, which redoes the calculation with big integers.
 * Elements, hits and targets are 32-byte big-endian words, and one ElemBuf can be reused from call
 * to call.
 */
#include "pow/autolykos.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "kind_names.hpp"
#include "test_data.hpp"

using namespace cairn;

namespace {

// Right-aligns the number, as a big-endian word needs: "0x00ff00" fills the last three bytes and
// leaves 29 leading zeros. Input over 32 bytes keeps its first 32.
Hash32 hash32(std::string_view hex) {
  Hash32 h{};
  Bytes b = parseHex(hex).value();
  b.resize(std::min<size_t>(b.size(), 32));
  std::copy(b.begin(), b.end(), h.end() - static_cast<std::ptrdiff_t>(b.size()));
  return h;
}

// The hit written out step by step with big integers, independent of the
// byte-level shortcuts of hitCPU: catches byte-order and index faults.
Hash32 slowHit(std::uint64_t nonce, std::uint32_t height, std::uint32_t n, const Hash32& msg) {
  // Hashes index, height and the 1024 counters, then drops the first digest byte, so an element is
  // always below 2^248.
  auto elementAt = [&](std::uint64_t j) {
    Bytes buf;
    for (int i = 3; i >= 0; --i) buf.push_back(static_cast<std::uint8_t>(j >> (8 * i)));
    for (int i = 3; i >= 0; --i) buf.push_back(static_cast<std::uint8_t>(height >> (8 * i)));
    for (std::uint64_t k = 0; k < 1024; ++k)
      for (int i = 7; i >= 0; --i) buf.push_back(static_cast<std::uint8_t>(k >> (8 * i)));
    Hash32 d = blake2b256(buf);
    return fromBigEndian(std::span(d).subspan(1));
  };
  Bytes nonceBytes;
  for (int i = 7; i >= 0; --i) nonceBytes.push_back(static_cast<std::uint8_t>(nonce >> (8 * i)));

  Bytes first(msg.begin(), msg.end());
  first.insert(first.end(), nonceBytes.begin(), nonceBytes.end());
  Hash32 h1 = blake2b256(first);
  // The last eight digest bytes modulo n pick the element that enters the seed.
  mpz_class i = fromBigEndian(std::span(h1).subspan(24)) % n;
  mpz_class e = elementAt(i.get_ui());

  Hash32 eWord = toWord(e);
  // The element goes in as 31 bytes without its zero top byte, making the seed 31 + 32 + 8 = 71
  // bytes.
  Bytes seed(eWord.begin() + 1, eWord.end());
  seed.insert(seed.end(), msg.begin(), msg.end());
  seed.insert(seed.end(), nonceBytes.begin(), nonceBytes.end());
  Hash32 h2 = blake2b256(seed);
  Bytes x(h2.begin(), h2.end());
  // Repeating the first three bytes gives 35, so the window at t = 31 can still read four bytes,
  // 31 to 34.
  for (size_t k = 0; k < 3; ++k) x.push_back(h2[k]);

  mpz_class sum = 0;
  for (std::size_t t = 0; t < 32; ++t) {
    mpz_class idx = fromBigEndian(std::span(x).subspan(t, 4)) % n;
    sum += elementAt(idx.get_ui());
  }
  // 32 elements below 2^248 sum to less than 2^253, so the total fits a 32-byte word.
  return blake2b256(toWord(sum));
}

}  // namespace

TEST(ElementMsg, HoldsTheNumbersZeroTo1023BigEndian) {
  ASSERT_EQ(elementMsg.size(), 8192u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(elementMsg[static_cast<size_t>(i)], 0);
  // 1023 is 0x03FF, and its eight bytes start at 1023 * 8 = 8184.
  const std::uint8_t last[8] = {0, 0, 0, 0, 0, 0, 0x03, 0xFF};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(elementMsg[8184 + i], last[i]);
}

TEST(Element, IsTheDigestWithItsFirstByteZeroed) {
  ElemBuf buf;
  Hash32 e = element(buf, 5, 9);
  Bytes raw = {0, 0, 0, 5, 0, 0, 0, 9};
  raw.insert(raw.end(), elementMsg.begin(), elementMsg.end());
  Hash32 d = blake2b256(raw);
  EXPECT_EQ(e[0], 0);
  EXPECT_TRUE(std::equal(e.begin() + 1, e.end(), d.begin() + 1));
  EXPECT_NE(element(buf, 5, 0), element(buf, 5, 0x7FFFFFFF)) << "height must change the table";
}

TEST(HitCPU, ReproducesThePublishedErgoVector) {
  auto ref = cairn::testing::testData("autolykos2-ergo-614400.json");
  ElemBuf buf;
  Hash32 hit = hitCPU(buf, std::stoull(ref["nonce"].get<std::string>()), ref["height"].get<std::uint32_t>(),
                      ref["n"].get<std::uint32_t>(), hash32(ref["msg"].get<std::string>()));
  EXPECT_EQ("0x" + toHex(hit), ref["hit"].get<std::string>());
}

TEST(HitCPU, AgreesWithTheStepByStepComputation) {
  struct Case {
    std::uint64_t nonce;
    std::uint32_t height, n;
    std::uint8_t msgFill;
  };
  const Case cases[] = {
      {0, 0, 1, 0x00},                                      // every index is 0
      {~std::uint64_t{0}, 0, 1000003, 0x11},                // nonce 2^64-1, prime n
      {std::uint64_t{1} << 63, 0x7FFFFFFF, 1048583, 0xFF},  // top nonce bit, highest 31-bit height
      {12345, 3, 3, 0xA5},                                  // n not a power of two, indexes repeat
      {77, 1, 4294967295u, 0x5A},                           // n at the 32-bit maximum
  };
  // Sharing the buffer across cases makes bytes left from an earlier index or height show up as a
  // mismatch.
  ElemBuf buf;
  for (const auto& c : cases) {
    Hash32 msg;
    msg.fill(c.msgFill);
    EXPECT_EQ(toHex(hitCPU(buf, c.nonce, c.height, c.n, msg)), toHex(slowHit(c.nonce, c.height, c.n, msg)))
        << "nonce " << c.nonce << " n " << c.n;
  }
}

// Any index modulo 1 is 0, so all 32 picks add the same element; repeats must count each time, and
// nonce 99 has no influence.
TEST(HitCPU, WithOneElementDependsOnlyOnElementZero) {
  ElemBuf buf;
  Hash32 msg{};
  mpz_class e0 = fromBigEndian(element(buf, 0, 4));
  EXPECT_EQ(hitCPU(buf, 99, 4, 1, msg), blake2b256(toWord(e0 * 32)));
}

TEST(Target, IsMaxTargetDividedByDifficulty) {
  struct Case {
    mpz_class difficulty;
    std::string hex;
  };
  // The division rounds down from 2^256 - 1, not 2^256: difficulty 2^128 gives 2^128 - 1, which is
  // 32 zeros and 32 f digits.
  const Case cases[] = {
      {1, std::string(64, 'f')},
      {2, "7" + std::string(63, 'f')},
      {3, std::string(64, '5')},
      {mpz_class(1) << 128, std::string(32, '0') + std::string(32, 'f')},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(targetFor(c.difficulty).value()), c.hex);
  EXPECT_EQ(maxTarget + 1, mpz_class(1) << 256);
}

// GMP raises a fatal error on division by zero, and -5 would give a negative quotient with no
// unsigned 32-byte form.
TEST(Target, ADifficultyBelowOneIsAnErrorNotADivision) {
  // The difficulty comes from the chain; a node can send anything.
  for (const mpz_class& d : {mpz_class(0), mpz_class(-5)}) {
    auto target = targetFor(d);
    ASSERT_FALSE(target.has_value()) << d;
    EXPECT_EQ(target.error().kind, PowFailure::badDifficulty) << d;
  }
}

// Every kind of the proof of work reads as its domain and name, in the enum's order.
TEST(ErrorKind, ThePowsKindsReadAsTheirNames) {
  cairn::testing::expectKindNames({
      {PowFailure::badDifficulty, "pow.badDifficulty"},
      {PowFailure::badVectors, "pow.badVectors"},
  });
}

TEST(Target, AHitMustBeStrictlyBelow) {
  Hash32 target = hash32("0x00ff00");
  EXPECT_FALSE(meetsTarget(target, target)) << "equal is not enough";
  // Here fe against ff settles it, although the last byte, ff against 00, points the other way.
  EXPECT_TRUE(meetsTarget(hash32("0x00feff"), target)) << "first differing byte decides";
  EXPECT_FALSE(meetsTarget(hash32("0x010000"), target));
  Hash32 allFF;
  allFF.fill(0xFF);
  EXPECT_FALSE(meetsTarget(allFF, targetFor(1).value()));
  allFF[31] = 0xFE;
  EXPECT_TRUE(meetsTarget(allFF, targetFor(1).value()));
}
