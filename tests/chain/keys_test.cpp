// Keys and their addresses from published development keys, and the three refusals of a
// pasted key.

#include "chain/keys.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "base/text.hpp"
#include "case_name.hpp"
#include "kind_names.hpp"
#include "platform/platform.hpp"
#include "test_data.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

nlohmann::json vectors() {
  return testData("ethereum-vectors.json");
}

TEST(PrivToAddr, DerivesPublishedAddresses) {
  auto v = vectors();
  // Checked first, so that missing test data fails here and not as a JSON exception when a key is
  // read below.
  ASSERT_TRUE(v.is_object());
  for (const auto& account : {devAccount(), v["eip155"]}) {
    auto key = parsePrivKey(account["privateKey"].get<std::string>());
    ASSERT_TRUE(key) << key.error().text;
    std::string address = account["address"].get<std::string>();
    // text() gives the address in lower case, while checksummed() must match the published mixed
    // case letter for letter.
    EXPECT_EQ(privToAddr(*key).text(), lowerAscii(address));
    EXPECT_EQ(privToAddr(*key).checksummed(), address);
  }
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

/// A refusal: its text and its kind; an empty text for a key accepted.
struct Refusal {
  std::string_view text;
  std::error_code kind;
};
// Its text is empty, which the test below takes as the sign that the key must parse.
const Refusal accepted{};
const Refusal wrongLength{zh::keyLength, KeyFailure::badLength};
const Refusal notHex{zh::keyNotHex, KeyFailure::notHex};
const Refusal badValue{zh::keyValueInvalid, KeyFailure::badValue};

// The order n of the secp256k1 group, as published with the curve parameters.
const std::string groupOrder = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
// The largest valid key: one more gives the order itself, which is refused.
const std::string groupOrderLess1 = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140";
// Plain hex digits with no prefix; most cases below are made from it by adding, replacing or
// dropping characters.
const std::string devKey = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

struct KeyCase {
  const char* name;
  std::string text;
  Refusal error;
};

class ParsePrivKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ParsePrivKey, AcceptsOrSaysWhy) {
  const auto& c = GetParam();
  auto key = parsePrivKey(c.text);
  if (c.error.text.empty()) {
    ASSERT_TRUE(key) << key.error().text;
    // Leaves here because an accepted key holds no error to compare.
    return;
  }
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, c.error.text);
  EXPECT_EQ(key.error().kind, c.error.kind);
}

// Length is judged before the digits: the recovery phrase has letters outside hex too, yet is
// refused for its length. The inner blank replaces one digit, so the length stays right and the
// refusal is notHex. "0x0X" is accepted, but a second "0x" stays in the text and makes it two
// characters too long. Values are valid from 1 to n - 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePrivKey,
    ::testing::Values(
        KeyCase{"plain", devKey, accepted}, KeyCase{"blanks_and_newline", "  \t" + devKey + "\r\n", accepted},
        KeyCase{"prefix_0x", "0x" + devKey, accepted},
        KeyCase{"prefix_0X_upper_digits", "0X" + upper(devKey), accepted},
        KeyCase{"both_prefixes", "0x0X" + devKey, accepted}, KeyCase{"n_minus_1", groupOrderLess1, accepted},
        KeyCase{"one", std::string(63, '0') + "1", accepted}, KeyCase{"n", groupOrder, badValue},
        KeyCase{"above_n", std::string(64, 'f'), badValue}, KeyCase{"zero", std::string(64, '0'), badValue},
        KeyCase{"letter_g", "g" + devKey.substr(1), notHex},
        KeyCase{"inner_blank", devKey.substr(0, 30) + " " + devKey.substr(31), notHex},
        KeyCase{"recovery_phrase", "test test test test test test test test test test test junk",
                wrongLength},
        KeyCase{"address", "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266", wrongLength},
        KeyCase{"double_prefix", "0x0x" + devKey, wrongLength}, KeyCase{"empty", "", wrongLength},
        KeyCase{"one_short", devKey.substr(1), wrongLength}),
    CaseName());

// One text for each kind of refusal: a bad digit, a missing digit, a value out of range. A refused
// text may be a real key with a slip in it, so no message may carry the 16 characters after its
// first.
TEST(ParsePrivKey, ErrorsNeverEchoTheText) {
  for (const std::string& text : {"g" + devKey.substr(1), devKey.substr(1), groupOrder}) {
    auto key = parsePrivKey(text);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text.find(text.substr(1, 16)), std::string::npos);
  }
}

// Every kind of a refused key reads as its domain and name, in the enum's order.
TEST(ErrorKind, TheKeysKindsReadAsTheirNames) {
  cairn::testing::expectKindNames({
      {KeyFailure::badLength, "key.badLength"},
      {KeyFailure::notHex, "key.notHex"},
      {KeyFailure::badValue, "key.badValue"},
  });
}

}  // namespace
