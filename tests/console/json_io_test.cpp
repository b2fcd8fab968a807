// The API's body reader and reply writer.

#include "console/json_io.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "console/guard.hpp"
#include "kind_names.hpp"

namespace cairn {
namespace {

struct KeyCase {
  std::string name;
  std::string body;
  std::error_code refusal;  ///< none: the body is read
  std::string key;          ///< what the record holds afterwards (it starts as "old")
};

class ReadKeyBody : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ReadKeyBody, DecodesOrRefuses) {
  const auto& c = GetParam();
  KeyBody out{"old"};
  auto read = readJSON(c.body, out);
  ASSERT_EQ(read.has_value(), !c.refusal);
  if (read) {
    EXPECT_EQ(out.key, c.key);
  } else {
    EXPECT_EQ(read.error().kind, c.refusal) << read.error().kind.message();
  }
}

// The object takes 13 bytes, so the spaces bring the body to exactly consoleBodyLimit. The table
// adds one more space for limit + 1, which is refused although the JSON in it is valid.
const std::string padded = R"({"key":"abc"})" + std::string(consoleBodyLimit - 13, ' ');

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadKeyBody,
    ::testing::Values(KeyCase{"exact-name", R"({"key":"abc"})", {}, "abc"},
                      KeyCase{"other-case", R"({"KEY":"abc"})", {}, "abc"},
                      KeyCase{"last-spelling-wins", R"({"Key":"a","key":"b"})", {}, "b"},
                      KeyCase{"unknown-members-ignored", R"({"x":1,"key":"abc","y":[]})", {}, "abc"},
                      KeyCase{"missing-member-keeps-value", R"({})", {}, "old"},
                      KeyCase{"null-document", "null", {}, "old"},
                      KeyCase{"first-value-only", R"({"key":"abc"} trailing)", {}, "abc"},
                      KeyCase{"exactly-the-limit", padded, {}, "abc"},
                      KeyCase{"one-byte-over", padded + " ", RequestFailure::tooLarge, ""},
                      KeyCase{"number-for-text", R"({"key":5})", RequestFailure::keyNotText, ""},
                      KeyCase{"array-document", R"(["abc"])", RequestFailure::notObject, ""},
                      KeyCase{"malformed", R"({"key":)", RequestFailure::notJson, ""},
                      KeyCase{"empty", "", RequestFailure::notJson, ""}),
    testing::CaseName{});

struct SettingsCase {
  std::string name;
  std::string body;
  std::error_code refusal;  ///< none: the body is read
  Settings want;
};

class ReadSettingsBody : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ReadSettingsBody, StartsFromNothingGiven) {
  const auto& c = GetParam();
  Settings out{0, 0, false, 0};
  auto read = readJSON(c.body, out);
  ASSERT_EQ(read.has_value(), !c.refusal);
  if (!read) {
    EXPECT_EQ(read.error().kind, c.refusal) << read.error().kind.message();
    return;
  }
  EXPECT_EQ(out.proofsPerEpoch, c.want.proofsPerEpoch);
  EXPECT_EQ(out.duty, c.want.duty);
  EXPECT_EQ(out.autoClaim, c.want.autoClaim);
  EXPECT_EQ(out.claimEveryH, c.want.claimEveryH);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadSettingsBody,
    ::testing::Values(SettingsCase{"all-four",
                                   R"({"proofsPerEpoch":3,"duty":60,"autoClaim":true,"claimEveryHours":1.5})",
                                   {},
                                   {3, 60, true, 1.5}},
                      SettingsCase{"duty-alone",
                                   R"({"duty":50})",
                                   {},
                                   {nothingGiven.proofsPerEpoch, 50, false, nothingGiven.claimEveryH}},
                      SettingsCase{"names-in-any-case",
                                   R"({"DUTY":50,"AutoClaim":true})",
                                   {},
                                   {nothingGiven.proofsPerEpoch, 50, true, nothingGiven.claimEveryH}},
                      SettingsCase{"text-for-number", R"({"duty":"50"})", RequestFailure::badSettings, {}},
                      SettingsCase{"over-the-limit",
                                   R"({"duty":50})" + std::string(consoleBodyLimit, ' '),
                                   RequestFailure::tooLarge,
                                   {}}),
    testing::CaseName{});

// Every kind of a refused body reads as its domain and name, in the enum's order.
TEST(ErrorKind, TheRequestsKindsReadAsTheirNames) {
  testing::expectKindNames({
      {RequestFailure::tooLarge, "request.tooLarge"},
      {RequestFailure::notJson, "request.notJson"},
      {RequestFailure::notObject, "request.notObject"},
      {RequestFailure::keyNotText, "request.keyNotText"},
      {RequestFailure::badSettings, "request.badSettings"},
      {RequestFailure::badCard, "request.badCard"},
  });
}

TEST(JsonText, EscapesMarkupAndSortsMembers) {
  nlohmann::json doc = {{"zeta", "<img src=x onerror=a&b>"}, {"alpha", 1}, {"Mid", "中文"}};
  EXPECT_EQ(jsonText(doc),
            "{\"Mid\":\"中文\",\"alpha\":1,\"zeta\":\"\\u003cimg src=x onerror=a\\u0026b\\u003e\"}\n");
  EXPECT_EQ(nlohmann::json::parse(jsonText(doc)), doc);
}

}  // namespace
}  // namespace cairn
