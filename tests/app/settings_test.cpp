#include <gtest/gtest.h>

#include <cmath>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "platform/platform.hpp"
#include "test_dir.hpp"

using namespace cairn;

namespace {

Settings current() {
  std::lock_guard lock(stateMu);
  return settings;
}

void resetDefaults() {
  std::lock_guard lock(stateMu);
  settings = Settings{};
}

constexpr const char* defaultFile =
    "{\n  \"proofsPerEpoch\": 2,\n  \"duty\": 100,\n  \"autoClaim\": true,\n  \"claimEveryHours\": 6\n}";

}  // namespace

TEST(Settings, DefaultsEncodeAsTheSixLineFile) { EXPECT_EQ(encodeSettings(Settings{}), defaultFile); }

TEST(Settings, LoadAppliesWhatTheFileHolds) {
  struct Case {
    const char* file;
    Settings want;
  };
  const Case cases[] = {
      {"{\"duty\": 50}", {2, 50, false, 6}},
      {"{\"DUTY\": 40, \"ProofsPerEpoch\": 7, \"unknown\": [1], \"claimeveryhours\": 1.5, \"autoclaim\": true}",
       {7, 40, true, 1.5}},
      {"{\"proofsPerEpoch\": 21, \"duty\": 5, \"claimEveryHours\": 0.5, \"autoClaim\": true}", {2, 100, true, 6}},
      {"{\"proofsPerEpoch\": 2.5, \"duty\": 50}", {2, 100, true, 6}},
      {"{\"duty\": \"50\"}", {2, 100, true, 6}},
      {"{\"autoClaim\": 1}", {2, 100, true, 6}},
      {"{\"proofsPerEpoch\": 99999999999999999999}", {2, 100, true, 6}},
      {"not json", {2, 100, true, 6}},
      {"[1, 2]", {2, 100, true, 6}},
      {"{\"claimEveryHours\": 168, \"autoClaim\": true}", {2, 100, true, 168}},
      {"{\"claimEveryHours\": 168.01, \"autoClaim\": true}", {2, 100, true, 6}},
      {"{\"proofsPerEpoch\": 20, \"duty\": 10, \"claimEveryHours\": 1, \"autoClaim\": true}", {20, 10, true, 1}},
  };
  for (const auto& c : cases) {
    test::TempBaseDir dir;
    resetDefaults();
    ASSERT_TRUE(platform::writeFile(dir.file("config.json"), c.file, 0644));
    loadSettings();
    Settings got = current();
    EXPECT_EQ(got.ProofsPerEpoch, c.want.ProofsPerEpoch) << c.file;
    EXPECT_EQ(got.Duty, c.want.Duty) << c.file;
    EXPECT_EQ(got.AutoClaim, c.want.AutoClaim) << c.file;
    EXPECT_EQ(got.ClaimEveryH, c.want.ClaimEveryH) << c.file;
  }
}

TEST(Settings, MissingFileKeepsDefaults) {
  test::TempBaseDir dir;
  resetDefaults();
  loadSettings();
  Settings got = current();
  EXPECT_EQ(encodeSettings(got), defaultFile);
}

TEST(Settings, RejectedValuesNeverReachTheFile) {
  test::TempBaseDir dir;
  resetDefaults();
  applySettings(21, 5, false, 0.5);
  applySettings(3, 55, false, std::nan(""));
  saveSettings();
  auto first = platform::readFile(dir.file("config.json"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first,
            "{\n  \"proofsPerEpoch\": 3,\n  \"duty\": 55,\n  \"autoClaim\": false,\n  \"claimEveryHours\": 6\n}");
  saveSettings();
  EXPECT_EQ(platform::readFile(dir.file("config.json")), first) << "saving twice must give identical bytes";

  resetDefaults();
  loadSettings();
  EXPECT_EQ(current().Duty, 55) << "round trip";
}
