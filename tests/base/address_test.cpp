// Addresses: the one strict reading of an address text, the forms it is written in, and the
// published EIP-55 vectors.

#include "base/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "test_data.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// Forty lower-case digits without a prefix, so one string serves as bare input, as the expected
// text behind "0x" and as the expected hex of the bytes.
const std::string digits = "00112233445566778899aabbccddeeff0a1b2c3d";

TEST(AddressParse, AcceptsFortyDigitsAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> lower;  // none: refused
  };
  const Case cases[] = {
      {"0x" + digits, "0x" + digits},
      {"0X00112233445566778899AABBCCDDEEFF0A1B2C3D", "0x" + digits},
      {"0x00112233445566778899AaBbCcDdEeFf0A1b2C3d", "0x" + digits},
      {digits, "0x" + digits},
      {"0x" + digits.substr(1), std::nullopt},  // 39 digits
      {"0x" + digits + "0", std::nullopt},      // 41 digits
      {digits.substr(2), std::nullopt},         // 38 digits, no prefix
      {"0x" + digits.substr(0, 39) + "g", std::nullopt},
      {"0x" + digits.substr(0, 20) + " " + digits.substr(21), std::nullopt},
      {" 0x" + digits, std::nullopt},
      {"0x0x" + digits.substr(2), std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Address::parse(c.text);
    // This has to be fatal: if parse accepted a text that should be refused, *c.lower below would
    // read an empty optional.
    ASSERT_EQ(got.has_value(), c.lower.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->text(), *c.lower) << c.text;
    } else {
      EXPECT_EQ(got.error().kind, ParseFailure::badAddress) << c.text;
    }
  }
}

TEST(Address, BytesWordAndEquality) {
  const Address a = Address::parse("0x" + digits).value();
  EXPECT_EQ(toHex(a.bytes()), digits);
  // A word is 32 bytes, so the 20 address bytes sit behind 12 zero bytes, which are 24 hex digits.
  EXPECT_EQ(toHex(a.word()), std::string(24, '0') + digits);
  EXPECT_EQ(Address::fromBytes(a.bytes()), a);
  EXPECT_EQ("0x00112233445566778899AABBCCDDEEFF0A1B2C3D"_address, a);

  Address::Raw other = a.bytes();
  // Turns the last byte from 0x3d into 0x3c, so equality has to notice a single differing bit at
  // the very end.
  other.back() ^= 1;
  EXPECT_NE(Address::fromBytes(other), a);
  EXPECT_EQ(Address().text(), "0x" + std::string(40, '0'));
}

TEST(Address, ChecksummedMatchesEip55Vectors) {
  auto v = testData("ethereum-vectors.json");
  // With an empty list the loop would check nothing and the test would still pass.
  ASSERT_FALSE(v["eip55"].empty());
  for (const auto& item : v["eip55"]) {
    const std::string expected = item.get<std::string>();
    // The lower-case forms carry no checksum, so checksummed() can only match if it works the
    // letter case out from the address itself.
    for (const std::string& text : {expected, lowerAscii(expected), lowerAscii(expected).substr(2)}) {
      auto a = Address::parse(text);
      ASSERT_TRUE(a) << text;
      EXPECT_EQ(a->checksummed(), expected) << text;
      EXPECT_EQ(a->text(), lowerAscii(expected)) << text;
    }
  }
}

}  // namespace

// A kind reads as its domain and name: a failure message names it, not a number to look up.
TEST(ErrorKind, ReadsAsItsDomainAndName) {
  EXPECT_EQ(cairn::make_error_code(cairn::ParseFailure::badAddress).message(), "parse.badAddress");
  EXPECT_EQ(std::error_code(7, cairn::kindCategory<cairn::ParseFailure>()).message(), "parse 7");
}
