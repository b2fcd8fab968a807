// Word encoding, selectors, calldata layouts and result decoding.

#include "chain/abi.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/hex.hpp"
#include "case_name.hpp"
#include "chain/reads.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// A 32-byte word in hex: the digits right-aligned behind zeros.
std::string w(const std::string& digits) {
  // Takes at most 64 digits. For example w("40") is 62 zeros and then 40, the value 64.
  return std::string(64 - digits.size(), '0') + digits;
}

// Test texts are well-formed hexadecimal; a bad one throws and fails the test.
Bytes hexBytes(const std::string& hex) {
  return parseHex(hex).value();
}

constexpr Address addr = "0x00112233445566778899aabbccddeeff00112233"_address;
// The digits of addr, which must change together with it: the expected layouts are built from this
// text, the calldata from the typed value.
const std::string addrDigits = "00112233445566778899aabbccddeeff00112233";

// A selector is the first four bytes of the Keccak-256 hash of the signature, so the signature
// text must match to the character, without spaces or parameter names.
TEST(Selector, MatchesPublishedTokenSelectors) {
  EXPECT_EQ(toHex(selector("transfer(address,uint256)")), "a9059cbb");
  EXPECT_EQ(toHex(selector("balanceOf(address)")), "70a08231");
  EXPECT_EQ(toHex(selector("approve(address,uint256)")), "095ea7b3");
}

// One calldata builder's output beside its expected parts. The selector is computed from signature
// and wordsHex is written out by hand, so a wrong signature, a swapped argument or a missing word
// shows up as a differing string.
struct LayoutCase {
  const char* name;
  Bytes data;
  std::string signature;
  std::string wordsHex;  // everything after the selector
};

class Calldata : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Calldata, HasItsLayout) {
  const auto& c = GetParam();
  EXPECT_EQ(toHex(c.data), toHex(selector(c.signature)) + c.wordsHex);
}

const std::vector<std::uint64_t> sevenNine = {7, 9};

// In claimMany the array is dynamic, so its place in the head holds a byte offset: 0x40 is 64,
// just past the two head words. The length and the elements follow there, and an empty array still
// writes its length. The uint16 argument is zero in each of these cases, and an absent difficulty
// or amount is written as zero. The largest 64-bit epoch must stay unsigned, with zeros in front
// of its sixteen f digits. 1 << 200 is a 1 followed by 50 hex zeros, since each digit holds four
// bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Calldata,
    ::testing::Values(LayoutCase{"claim_two", claimManyData(sevenNine, addr), "claimMany(uint256[],address)",
                                 w("40") + w(addrDigits) + w("2") + w("7") + w("9")},
                      LayoutCase{"claim_none", claimManyData({}, addr), "claimMany(uint256[],address)",
                                 w("40") + w(addrDigits) + w("0")},
                      LayoutCase{"submit_no_difficulty",
                                 submitData(5, addr, 0x1122334455667788, std::nullopt),
                                 "submit(uint256,address,uint16,uint64,uint256)",
                                 w("5") + w(addrDigits) + w("0") + w("1122334455667788") + w("0")},
                      LayoutCase{"submit_difficulty",
                                 submitData(~std::uint64_t{0}, addr, 1, mpz_class("1000000", 10)),
                                 "submit(uint256,address,uint16,uint64,uint256)",
                                 w("ffffffffffffffff") + w(addrDigits) + w("0") + w("1") + w("f4240")},
                      LayoutCase{"withdraw", withdrawData(mpz_class("de0b6b3a7640000", 16), addr),
                                 "withdraw(uint256,address)", w("de0b6b3a7640000") + w(addrDigits)},
                      LayoutCase{"withdraw_absent", withdrawData(std::nullopt, addr),
                                 "withdraw(uint256,address)", w("0") + w(addrDigits)},
                      LayoutCase{"job_header", jobHeaderData(3, addr, mpz_class(1) << 200),
                                 "jobHeader(uint256,address,uint16,uint256)",
                                 w("3") + w(addrDigits) + w("0") + w("1" + std::string(50, '0'))},
                      LayoutCase{"no_arguments", calldata("openEpoch()"), "openEpoch()", ""}),
    CaseName());

// Each size is 4 selector bytes plus 32 per word. Two epochs need an offset, an address, a length
// and two elements, so 4 + 5 * 32 = 164; without epochs three words remain, which makes 100.
TEST(Calldata, SizesFollowTheArguments) {
  EXPECT_EQ(claimManyData(sevenNine, addr).size(), 164u);
  EXPECT_EQ(claimManyData({}, addr).size(), 100u);
  EXPECT_EQ(submitData(1, addr, 2, std::nullopt).size(), 164u);
  EXPECT_EQ(withdrawData(std::nullopt, addr).size(), 68u);
  EXPECT_EQ(jobHeaderData(1, addr, std::nullopt).size(), 132u);
}

TEST(Words, ShortResultsReadAsZeroOrEmpty) {
  // One byte short of a word. Although each byte is 0xff, the partial word counts as absent and is
  // not read in part.
  Bytes thirtyOne(31, 0xff);
  EXPECT_EQ(word(thirtyOne, 0), 0);
  EXPECT_EQ(wordAddr(thirtyOne, 0), std::nullopt);
  Bytes two = hexBytes(w("7") + w(addrDigits));
  EXPECT_EQ(word(two, 0), 7);
  EXPECT_EQ(wordAddr(two, 1), addr);
  // Index 2 lies past the two words present: a number then reads as zero, while an address reads
  // as none, so it can't be mistaken for the zero address.
  EXPECT_EQ(word(two, 2), 0);
  EXPECT_EQ(wordAddr(two, 2), std::nullopt);
  EXPECT_EQ(wordAddr(hexBytes(w("ABCDEF" + std::string(34, 'A'))), 0)->text(),
            "0xabcdef" + std::string(34, 'a'));
}

TEST(Words, EncodeRightAligned) {
  EXPECT_EQ(toHex(u64(0x0102030405060708)), w("0102030405060708"));
  EXPECT_EQ(toHex(wordI(64)), w("40"));
  EXPECT_EQ(toHex(bigWord(std::nullopt)), w("0"));
  // The input has 65 bits; low64 drops the top one and keeps the 64 set bits below it.
  EXPECT_EQ(low64(mpz_class("1ffffffffffffffff", 16)), ~std::uint64_t{0});
}

struct HexCase {
  const char* text;
  std::optional<std::string> hex;  // none: the text is refused
};

class ParseHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHex, RefusesABadDigit) {
  auto bytes = parseHex(GetParam().text);
  // Stops the case on a mismatch, so that the expected text is read only when there is one.
  ASSERT_EQ(bytes.has_value(), GetParam().hex.has_value());
  if (bytes) {
    EXPECT_EQ(toHex(*bytes), *GetParam().hex);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseHex,
                         ::testing::Values(HexCase{"abc", "0abc"}, HexCase{"0xzz", std::nullopt},
                                           HexCase{"0XAbCd", "abcd"}, HexCase{"0x", ""}, HexCase{"", ""},
                                           HexCase{"0x1g", std::nullopt}, HexCase{"0x0x12", std::nullopt},
                                           HexCase{"12 ", std::nullopt}));

TEST(EpochStateResult, FillsWhatIsThere) {
  // 6 + 58 digits make exactly one 32-byte word.
  std::string challenge = "c0ffee" + std::string(58, '1');
  // The fourth word is 2^68 + 2, wider than the submissions count, which keeps the low 64 bits and
  // so reads 2. The sixth word, 9, is surplus and must not disturb the five fields before it.
  auto full = parseEpochState(hexBytes(challenge + w("64") + w("3e8") + w("1" + std::string(16, '0') + "2") +
                                       w("de0b6b3a7640000") + w("9")));
  EXPECT_EQ(toHex(full.challenge), challenge);
  EXPECT_EQ(*full.minDiff, 100);
  EXPECT_EQ(*full.totalWork, 1000);
  EXPECT_EQ(full.submissions, 2u);
  EXPECT_EQ(full.reward->get_str(), "1000000000000000000");

  // With only two words the later numbers are still set, to zero, so callers may dereference them
  // after a short result.
  auto two = parseEpochState(hexBytes(challenge + w("64")));
  EXPECT_EQ(toHex(two.challenge), challenge);
  EXPECT_EQ(*two.minDiff, 100);
  EXPECT_EQ(*two.totalWork, 0);
  EXPECT_EQ(two.submissions, 0u);
  EXPECT_EQ(*two.reward, 0);

  // Three bytes are less than a word, so the challenge stays all zero and does not take c0ffee as
  // its beginning.
  auto none = parseEpochState(hexBytes("c0ffee"));
  EXPECT_EQ(toHex(none.challenge), w("0"));
}

}  // namespace
