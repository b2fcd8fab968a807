#include "chain/rlp.hpp"

#include <gtest/gtest.h>

namespace cairn {
namespace {

Bytes repeat(std::uint8_t b, std::size_t n) {
  return Bytes(n, b);
}

Bytes head(const Bytes& encoded, std::size_t n) {
  return {encoded.begin(), encoded.begin() + static_cast<long>(n)};
}

TEST(Rlp, IntegersDropLeadingZeros) {
  struct Case {
    std::uint64_t v;
    Bytes want;
  } cases[] = {
      {0, {0x80}},
      {1, {0x01}},
      {127, {0x7f}},
      {128, {0x81, 0x80}},
      {1024, {0x82, 0x04, 0x00}},
      {147, {0x81, 0x93}},  // v of chain 56, recovery id 0
      {148, {0x81, 0x94}},  // recovery id 1
      {0xffffffffffffffffULL, {0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rlpU(c.v), c.want) << c.v;
    EXPECT_EQ(rlpInt(mpz_class(std::to_string(c.v))), c.want) << c.v;
  }
}

TEST(Rlp, BigIntegers) {
  mpz_class max256 = (mpz_class(1) << 256) - 1;
  Bytes want{0xa0};
  want.insert(want.end(), 32, 0xff);
  EXPECT_EQ(rlpInt(max256), want);
  // An r whose first byte is zero is a 31-byte string.
  mpz_class r31 = (mpz_class(1) << 248) - 1;
  EXPECT_EQ(head(rlpInt(r31), 1), Bytes{0x9f});
  EXPECT_EQ(rlpInt(r31).size(), 32u);
}

TEST(Rlp, ByteStringHeaders) {
  struct Case {
    Bytes data;
    Bytes header;
  } cases[] = {
      {{}, {0x80}},
      {{0x00}, {}},  // one byte below 0x80 stands for itself
      {{0x7f}, {}},
      {{0x80}, {0x81}},
      {{0x12, 0x34, 0x56, 0x78}, {0x84}},  // calldata of a function without arguments
      {repeat(0x35, 20), {0x94}},          // an address
      {repeat(0xaa, 55), {0xb7}},
      {repeat(0xaa, 56), {0xb8, 0x38}},
      {repeat(0xaa, 1024), {0xb9, 0x04, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes want = c.header;
    want.insert(want.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(rlpBytes(c.data), want) << c.data.size() << " bytes";
  }
}

TEST(Rlp, ListHeaders) {
  EXPECT_EQ(rlpList({}), Bytes{0xc0});
  EXPECT_EQ(rlpList({rlpU(1), rlpU(0), rlpBytes({})}), (Bytes{0xc3, 0x01, 0x80, 0x80}));
  // A list payload of 60 bytes: two 30-byte items of a 29-byte string each.
  Bytes item = rlpBytes(repeat(0x11, 29));
  Bytes list = rlpList({item, item});
  EXPECT_EQ(head(list, 2), (Bytes{0xf8, 0x3c}));
  EXPECT_EQ(list.size(), 62u);
  EXPECT_EQ(rlpLen(55, rlpListBase), Bytes{0xf7});
  EXPECT_EQ(rlpLen(70000, rlpListBase), (Bytes{0xfa, 0x01, 0x11, 0x70}));
}

}  // namespace
}  // namespace cairn
