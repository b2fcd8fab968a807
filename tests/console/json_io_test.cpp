// The API's body reader and reply writer.

#include "console/json_io.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "console/guard.hpp"

namespace cairn {
namespace {

struct KeyCase {
  std::string name;
  std::string body;
  bool ok;
  std::string key;  ///< what the record holds afterwards (it starts as "old")
};

class ReadKeyBody : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ReadKeyBody, DecodesOrRefuses) {
  const auto& c = GetParam();
  KeyBody out{"old"};
  EXPECT_EQ(readJSON(c.body, out).has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(out.key, c.key);
  }
}

const std::string padded = R"({"key":"abc"})" + std::string(consoleBodyLimit - 13, ' ');

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadKeyBody,
    ::testing::Values(KeyCase{"exact-name", R"({"key":"abc"})", true, "abc"},
                      KeyCase{"other-case", R"({"KEY":"abc"})", true, "abc"},
                      KeyCase{"last-spelling-wins", R"({"Key":"a","key":"b"})", true, "b"},
                      KeyCase{"unknown-members-ignored", R"({"x":1,"key":"abc","y":[]})", true, "abc"},
                      KeyCase{"missing-member-keeps-value", R"({})", true, "old"},
                      KeyCase{"null-document", "null", true, "old"},
                      KeyCase{"first-value-only", R"({"key":"abc"} trailing)", true, "abc"},
                      KeyCase{"exactly-the-limit", padded, true, "abc"},
                      KeyCase{"one-byte-over", padded + " ", false, ""},
                      KeyCase{"number-for-text", R"({"key":5})", false, ""},
                      KeyCase{"array-document", R"(["abc"])", false, ""},
                      KeyCase{"malformed", R"({"key":)", false, ""}, KeyCase{"empty", "", false, ""}),
    testing::CaseName{});

struct SettingsCase {
  std::string name;
  std::string body;
  bool ok;
  Settings want;
};

class ReadSettingsBody : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ReadSettingsBody, StartsFromNothingGiven) {
  const auto& c = GetParam();
  Settings out{0, 0, false, 0};
  ASSERT_EQ(readJSON(c.body, out).has_value(), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(out.proofsPerEpoch, c.want.proofsPerEpoch);
  EXPECT_EQ(out.duty, c.want.duty);
  EXPECT_EQ(out.autoClaim, c.want.autoClaim);
  EXPECT_EQ(out.claimEveryH, c.want.claimEveryH);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadSettingsBody,
    ::testing::Values(
        SettingsCase{"all-four",
                     R"({"proofsPerEpoch":3,"duty":60,"autoClaim":true,"claimEveryHours":1.5})",
                     true,
                     {3, 60, true, 1.5}},
        SettingsCase{"duty-alone",
                     R"({"duty":50})",
                     true,
                     {nothingGiven.proofsPerEpoch, 50, false, nothingGiven.claimEveryH}},
        SettingsCase{"names-in-any-case",
                     R"({"DUTY":50,"AutoClaim":true})",
                     true,
                     {nothingGiven.proofsPerEpoch, 50, true, nothingGiven.claimEveryH}},
        SettingsCase{"text-for-number", R"({"duty":"50"})", false, {}},
        SettingsCase{"over-the-limit", R"({"duty":50})" + std::string(consoleBodyLimit, ' '), false, {}}),
    testing::CaseName{});

TEST(JsonText, EscapesMarkupAndSortsMembers) {
  nlohmann::json doc = {{"zeta", "<img src=x onerror=a&b>"}, {"alpha", 1}, {"Mid", "中文"}};
  EXPECT_EQ(jsonText(doc),
            "{\"Mid\":\"中文\",\"alpha\":1,\"zeta\":\"\\u003cimg src=x onerror=a\\u0026b\\u003e\"}\n");
  EXPECT_EQ(nlohmann::json::parse(jsonText(doc)), doc);
}

}  // namespace
}  // namespace cairn
