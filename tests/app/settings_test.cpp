#include "app/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/messages_zh.hpp"
#include "platform/platform.hpp"
#include "test_room.hpp"

using namespace cairn;
using cairn::testing::TestRoom;

namespace {

/// Applies the settings in force with one member changed.
template <class T>
void applyOne(SettingsStore& store, T Settings::*member, std::type_identity_t<T> value) {
  Settings s = store.settings();
  s.*member = value;
  store.apply(s);
}

constexpr const char* defaultFile =
    "{\n  \"proofsPerEpoch\": 2,\n  \"duty\": 100,\n  \"autoClaim\": true,\n  \"claimEveryHours\": 6\n}";

}  // namespace

TEST(Settings, DefaultsEncodeAsTheSixLineFile) {
  EXPECT_EQ(encodeSettings(Settings{}), defaultFile);
}

// A member of the wrong type or outside its range keeps its default alone, with a line that says
// so; the others are taken. A missing switch is off; a text that is no JSON object leaves every
// default, silently.
TEST(Settings, LoadAppliesWhatTheFileHolds) {
  struct Case {
    const char* file;
    Settings want;
    std::vector<std::string> logs;
  };
  auto fellBack = [](std::string_view member, std::string_view kept) {
    return fmt::format(zh::settingFellBack, member, kept);
  };
  const Case cases[] = {
      {"{\"duty\": 50}", {2, 50, false, 6}, {}},
      {"{\"DUTY\": 40, \"ProofsPerEpoch\": 7, \"unknown\": [1], \"claimeveryhours\": 1.5, \"autoclaim\": "
       "true}",
       {7, 40, true, 1.5},
       {}},
      {"{\"proofsPerEpoch\": 21, \"duty\": 5, \"claimEveryHours\": 0.5, \"autoClaim\": true}",
       {2, 100, true, 6},
       {fellBack("proofsPerEpoch", "2"), fellBack("duty", "100"), fellBack("claimEveryHours", "6")}},
      {"{\"proofsPerEpoch\": 2.5, \"duty\": 50}", {2, 50, false, 6}, {fellBack("proofsPerEpoch", "2")}},
      {"{\"duty\": \"50\", \"autoClaim\": true}", {2, 100, true, 6}, {fellBack("duty", "100")}},
      {"{\"autoClaim\": 1, \"duty\": 60}", {2, 60, true, 6}, {fellBack("autoClaim", "true")}},
      {"{\"proofsPerEpoch\": 99999999999999999999, \"autoClaim\": true}",
       {2, 100, true, 6},
       {fellBack("proofsPerEpoch", "2")}},
      {"{\"tempLimitC\": \"80\", \"duty\": 70, \"autoClaim\": true}",
       {2, 70, true, 6},
       {fellBack("tempLimitC", "0")}},
      {"not json", {2, 100, true, 6}, {}},
      {"[1, 2]", {2, 100, true, 6}, {}},
      {"{\"claimEveryHours\": 168, \"autoClaim\": true}", {2, 100, true, 168}, {}},
      {"{\"claimEveryHours\": 168.01, \"autoClaim\": true}",
       {2, 100, true, 6},
       {fellBack("claimEveryHours", "6")}},
      {"{\"proofsPerEpoch\": 20, \"duty\": 10, \"claimEveryHours\": 1, \"autoClaim\": true}",
       {20, 10, true, 1},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TestRoom room("settings");
    SettingsStore store(room.files, room.log);
    ASSERT_TRUE(platform::writeFile(room.file("config.json"), c.file, 0644));
    store.loadSettings();
    Settings got = store.settings();
    EXPECT_EQ(got.proofsPerEpoch, c.want.proofsPerEpoch);
    EXPECT_EQ(got.duty, c.want.duty);
    EXPECT_EQ(got.autoClaim, c.want.autoClaim);
    EXPECT_EQ(got.claimEveryH, c.want.claimEveryH);
    EXPECT_EQ(got.tempLimitC, c.want.tempLimitC);
    std::vector<std::string> logs;
    for (const auto& l : room.takeLogs()) logs.push_back(cairn::testing::withoutTime(l));
    EXPECT_EQ(logs, c.logs);
  }
}

TEST(Settings, MissingFileKeepsDefaults) {
  TestRoom room("no-settings");
  SettingsStore store(room.files, room.log);
  store.loadSettings();
  EXPECT_EQ(encodeSettings(store.settings()), defaultFile);
}

TEST(Settings, RejectedValuesNeverReachTheFile) {
  TestRoom room("save");
  SettingsStore store(room.files, room.log);
  store.apply({.proofsPerEpoch = 21, .duty = 5, .autoClaim = false, .claimEveryH = 0.5});
  store.apply({.proofsPerEpoch = 3, .duty = 55, .autoClaim = false, .claimEveryH = std::nan("")});
  store.saveSettings();
  auto first = platform::readFile(room.file("config.json"));
  ASSERT_TRUE(first);
  EXPECT_EQ(
      *first,
      "{\n  \"proofsPerEpoch\": 3,\n  \"duty\": 55,\n  \"autoClaim\": false,\n  \"claimEveryHours\": 6\n}");
  store.saveSettings();
  EXPECT_EQ(platform::readFile(room.file("config.json")), first) << "saving twice must give identical bytes";

  SettingsStore again(room.files, room.log);
  again.loadSettings();
  EXPECT_EQ(again.settings().duty, 55) << "round trip";
  EXPECT_TRUE(room.takeLogs().empty());
}

TEST(Settings, AFailedSaveIsLogged) {
  TestRoom room("unwritable");
  Files nowhere{room.files.baseDir + "/missing"};
  SettingsStore store(nowhere, room.log);
  store.saveSettings();
  auto lines = room.takeLogs();
  ASSERT_EQ(lines.size(), 1u);
  // The reason is the last placeholder of the text, so formatting it empty gives a prefix that
  // matches whatever reason is reported.
  EXPECT_NE(lines[0].find(fmt::format(zh::fileWriteFailed, nowhere.path("config.json"), "")),
            std::string::npos)
      << lines[0];
}

// Two settings requests at once, as two console threads make them, while the file is read back:
// every read decodes to one of the two, and the file ends with the values applied last.
TEST(Settings, RacingSavesLeaveOneWholeFile) {
  TestRoom room("racing-saves");
  SettingsStore store(room.files, room.log);
  const Settings a{3, 40, true, 12}, b{17, 90, false, 100};
  const std::string path = room.file("config.json");
  std::atomic<bool> writing{true};
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (writing) {
      auto text = platform::readFile(path);
      if (text && *text != encodeSettings(a) && *text != encodeSettings(b)) torn.push_back(*text);
    }
  });
  std::vector<std::thread> writers;
  for (const Settings* s : {&a, &b})
    writers.emplace_back([&store, s] {
      for (int i = 0; i < 300; ++i) {
        store.apply(*s);
        store.saveSettings();
      }
    });
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_TRUE(torn.empty()) << torn.size() << " reads saw a partial file, first: " << torn.front();
  EXPECT_EQ(platform::readFile(path), encodeSettings(store.settings()));
  EXPECT_TRUE(room.takeLogs().empty());
}

// The temperature limit and the stop are new: files written before them load unchanged, a file
// without one in force stays the six lines it always was, and each is written only when on.
TEST(Settings, TemperatureLimitsAreOffUnlessSetAndWrittenOnlyWhenOn) {
  struct Limit {
    std::int64_t Settings::*field;
    const char* member;
    std::int64_t min, max, off, set;
  };
  for (const Limit& l :
       {Limit{&Settings::tempLimitC, "tempLimitC", tempLimitMin, tempLimitMax, tempLimitOff, 80},
        Limit{&Settings::tempStopC, "tempStopC", tempStopMin, tempStopMax, tempStopOff, 95}}) {
    SCOPED_TRACE(l.member);
    TestRoom room("temp-limit");
    SettingsStore store(room.files, room.log);
    ASSERT_TRUE(platform::writeFile(room.file("config.json"), defaultFile, 0644));
    store.loadSettings();
    EXPECT_EQ(store.settings().*l.field, l.off);
    store.saveSettings();
    EXPECT_EQ(platform::readFile(room.file("config.json")), defaultFile);

    struct Case {
      std::int64_t applied;
      std::int64_t want;
    };
    const std::int64_t inside = l.min + 5;
    for (auto [applied, want] :
         {Case{inside, inside}, Case{l.min - 1, inside}, Case{l.max + 1, inside}, Case{wholeNotGiven, inside},
          Case{l.max, l.max}, Case{l.min, l.min}, Case{l.off, l.off}}) {
      applyOne(store, l.field, applied);
      EXPECT_EQ(store.settings().*l.field, want) << applied;
    }
    applyOne(store, l.field, l.set);
    store.saveSettings();
    EXPECT_EQ(platform::readFile(room.file("config.json")),
              fmt::format("{{\n  \"proofsPerEpoch\": 2,\n  \"duty\": 100,\n  \"autoClaim\": true,\n  "
                          "\"claimEveryHours\": 6,\n  \"{}\": {}\n}}",
                          l.member, l.set));
    SettingsStore again(room.files, room.log);
    again.loadSettings();
    EXPECT_EQ(again.settings().*l.field, l.set);
    EXPECT_EQ(decodeSettings("{}").value().*l.field, wholeNotGiven);
  }
}

// The ceiling is new too: a file without it loads the default and stays as it was; a ceiling
// other than the default is written, and one outside the range or of the wrong type is not taken
// while the rest of the file is.
TEST(Settings, GasPriceCeilingIsWrittenOnlyWhenChanged) {
  struct Case {
    const char* file;
    double want;
    std::int64_t duty;
    const char* line;  ///< what the saved file holds after the claiming spacing
  };
  const Case cases[] = {
      {defaultFile, maxGasPriceDefaultGwei, 100, ""},
      {"{\"maxGasPriceGwei\": 0.05}", 0.05, 100, ",\n  \"maxGasPriceGwei\": 0.05"},
      {"{\"MAXGASPRICEGWEI\": 2.5}", 2.5, 100, ",\n  \"maxGasPriceGwei\": 2.5"},
      {"{\"maxGasPriceGwei\": 0.01}", maxGasPriceMinGwei, 100, ",\n  \"maxGasPriceGwei\": 0.01"},
      {"{\"maxGasPriceGwei\": 100}", maxGasPriceMaxGwei, 100, ",\n  \"maxGasPriceGwei\": 100"},
      {"{\"maxGasPriceGwei\": 10}", maxGasPriceDefaultGwei, 100, ""},
      {"{\"maxGasPriceGwei\": 100.01}", maxGasPriceDefaultGwei, 100, ""},
      {"{\"maxGasPriceGwei\": 0.009}", maxGasPriceDefaultGwei, 100, ""},
      {"{\"maxGasPriceGwei\": -5}", maxGasPriceDefaultGwei, 100, ""},
      {"{\"maxGasPriceGwei\": \"5\", \"duty\": 50}", maxGasPriceDefaultGwei, 50, ""},
      {"{\"maxGasPriceGwei\": null, \"duty\": 50}", maxGasPriceDefaultGwei, 50, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TestRoom room("gas-ceiling");
    SettingsStore store(room.files, room.log);
    ASSERT_TRUE(platform::writeFile(room.file("config.json"), c.file, 0644));
    store.loadSettings();
    EXPECT_EQ(store.settings().maxGasPriceGwei, c.want);
    EXPECT_EQ(store.settings().duty, c.duty);
    store.saveSettings();
    auto saved = platform::readFile(room.file("config.json"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->ends_with(std::string("\"claimEveryHours\": 6") + c.line + "\n}")) << *saved;
  }
}

TEST(Settings, GasPriceCeilingKeepsItsValueForAnythingOutsideTheRange) {
  TestRoom room("gas-ceiling-apply");
  SettingsStore store(room.files, room.log);
  struct Case {
    double applied;
    double want;
  };
  for (auto [applied, want] :
       {Case{0.5, 0.5}, Case{numberNotGiven, 0.5}, Case{std::nan(""), 0.5}, Case{INFINITY, 0.5},
        Case{-INFINITY, 0.5}, Case{1e300, 0.5}, Case{maxGasPriceMaxGwei, maxGasPriceMaxGwei}}) {
    applyOne(store, &Settings::maxGasPriceGwei, applied);
    EXPECT_EQ(store.settings().maxGasPriceGwei, want) << applied;
  }
  EXPECT_EQ(decodeSettings("{}")->maxGasPriceGwei, numberNotGiven);
}

TEST(Settings, GasPriceCeilingInWei) {
  struct Case {
    double gwei;
    const char* wei;
  };
  for (auto [gwei, wei] : {Case{maxGasPriceDefaultGwei, "10000000000"}, Case{0.05, "50000000"},
                           Case{maxGasPriceMinGwei, "10000000"}, Case{2.345, "2345000000"},
                           Case{maxGasPriceMaxGwei, "100000000000"}}) {
    Settings s;
    s.maxGasPriceGwei = gwei;
    EXPECT_EQ(maxGasPriceWei(s), mpz_class(wei)) << gwei;
  }
}

// The table is the schema: every row is written and read back under its own member, and a row
// written only when changed is left out at its default.
TEST(Settings, EveryRowRoundTripsThroughTheFile) {
  const Settings changed{3, 40, false, 1.5, 80, 2.5, 100, {{192, 168, 1, 5}, 9108}};
  const auto back = decodeSettings(encodeSettings(changed));
  ASSERT_TRUE(back);
  for (const SettingRow& row : settingRows) {
    SCOPED_TRACE(row.member);
    EXPECT_TRUE(settingValid(row, changed));
    EXPECT_EQ(settingText(row, *back), settingText(row, changed));
    EXPECT_NE(encodeSettings(changed).find(fmt::format("\"{}\": ", row.member)), std::string::npos);
    EXPECT_EQ(encodeSettings(Settings{}).find(fmt::format("\"{}\": ", row.member)) == std::string::npos,
              row.writtenWhenChanged);
  }
}

// The listener for a monitoring host is off unless config.json names an address that reads as
// one; anything else falls back to off with the usual line, and the rest of the file is taken.
TEST(Settings, MetricsListenTakesOnlyAnAddressAndAPort) {
  struct Case {
    const char* value;  ///< the member's JSON value in config.json
    const char* want;   ///< the address in force after loading
  };
  const Case cases[] = {
      {"\"192.168.1.5:9108\"", "192.168.1.5:9108"},
      {"\"0.0.0.0:9108\"", "0.0.0.0:9108"},
      {"\"127.0.0.2:65535\"", "127.0.0.2:65535"},
      {"\"\"", ""},
      {"\"rig1.lan:9108\"", ""},
      {"\"192.168.1.5\"", ""},
      {"\"192.168.1.256:9108\"", ""},
      {"\"1.2.3:9108\"", ""},
      {"\"1.2.3.4.5:9108\"", ""},
      {"\"1.2.3.4:0\"", ""},
      {"\"1.2.3.4:65536\"", ""},
      {"\"1.2.3.4:+80\"", ""},
      {"\"1.2.3.4: 80\"", ""},
      {"\"-1.2.3.4:80\"", ""},
      {"9108", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TestRoom room("metrics-listen");
    SettingsStore store(room.files, room.log);
    ASSERT_TRUE(platform::writeFile(room.file("config.json"),
                                    fmt::format("{{\"duty\": 50, \"metricsListen\": {}}}", c.value), 0644));
    store.loadSettings();
    EXPECT_EQ(store.settings().metricsListen.text(), c.want);
    EXPECT_EQ(store.settings().duty, 50);
    const bool fellBack = *c.want == '\0' && std::string_view(c.value) != "\"\"";
    EXPECT_EQ(room.takeLogs().size(), fellBack ? 1u : 0u);
    store.saveSettings();
    auto saved = platform::readFile(room.file("config.json"));
    ASSERT_TRUE(saved);
    const std::string line = fmt::format("\"metricsListen\": \"{}\"", c.want);
    EXPECT_EQ(saved->find(line) != std::string::npos, *c.want != '\0') << *saved;
    // A request that does not name it leaves it as it is.
    store.apply(nothingGiven);
    EXPECT_EQ(store.settings().metricsListen.text(), c.want);
  }
}
