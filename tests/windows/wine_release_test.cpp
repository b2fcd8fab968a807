// The released program as a user gets it: the zip of scripts/release-windows unpacked into a folder
// whose path holds Chinese characters and spaces, run under Wine without CAIRN_DIR. It prints its
// banner, its console answers from Linux, and it keeps its files beside itself in that folder, the
// imported key sealed there.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/messages_zh.hpp"
#include "app/version.hpp"
#include "base/hex.hpp"
#include "console_state.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "test_data.hpp"

using namespace cairn;
using cairn::testing::consoleStateWithin;
using cairn::testing::ProgramRun;

namespace {

namespace fs = std::filesystem;

const fs::path unpacked = CAIRN_RELEASE_UNPACKED;
const auto startLimit = std::chrono::seconds(60);  // a cold Wine prefix takes its time

/// A run of the unpacked cairnrig.exe as Windows user a, its files where the program puts them.
ProgramRun runRelease() {
  return ProgramRun(CAIRN_WINE_LAUNCHER,
                    {{"WINEPREFIX", CAIRN_WINE_HOME "/a"}, {"USER", "cairn-a"}, {"WINEDEBUG", "-all"}});
}

/// The names of the files in the unpacked folder.
std::set<std::string> filesBesideTheProgram() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(unpacked)) names.insert(entry.path().filename().string());
  return names;
}

const std::set<std::string> released = {"THIRD-PARTY-NOTICES.txt", "cairnrig-alerts.yml", "cairnrig.exe",
                                        "使用说明.txt"};

/// Takes away what an earlier run of the program left beside it: the folder as unpacked.
void asUnpacked() {
  for (const char* left : {"keys.dat", "config.json", "cairnrig-log.txt"}) fs::remove(unpacked / left);
}

TEST(WineRelease, TheUnpackedProgramPrintsItsBannerAndItsConsoleAnswers) {
  asUnpacked();
  ProgramRun p = runRelease();
  const std::string out = p.readLines(2, startLimit);
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
            fmt::format(zh::banner, CAIRN_VERSION_TEXT) + fmt::format(zh::consoleAddress, p.consolePort()));
  httplib::Client console("127.0.0.1", p.consolePort());
  const auto state = consoleStateWithin(console, startLimit);
  ASSERT_TRUE(state.is_object()) << out;
  EXPECT_EQ(state.at("version"), CAIRN_VERSION_TEXT);
  EXPECT_EQ(state.at("addr"), "");
  EXPECT_TRUE(p.alive());
}

TEST(WineRelease, TheKeyAndTheSettingsAreKeptBesideTheProgramTheKeySealed) {
  asUnpacked();
  ASSERT_EQ(filesBesideTheProgram(), released);
  const auto dev = cairn::testing::devAccount();
  const std::string key = dev.at("privateKey"), address = dev.at("address");
  {
    ProgramRun p = runRelease();
    httplib::Client console("127.0.0.1", p.consolePort());
    ASSERT_TRUE(consoleStateWithin(console, startLimit).is_object())
        << p.readLines(3, std::chrono::seconds(0));
    // As the page sends them: the console's header, the key as pasted, the settings as set.
    auto imported =
        console.Post("/api/key", {{"X-LS", "1"}}, nlohmann::json{{"key", key}}.dump(), "application/json");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->status, 200) << imported->body;
    const nlohmann::json settings = {
        {"proofsPerEpoch", 5}, {"duty", 60}, {"autoClaim", false}, {"claimEveryHours", 12}};
    auto saved = console.Post("/api/settings", {{"X-LS", "1"}}, settings.dump(), "application/json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
  }
  auto expected = released;
  expected.insert({"config.json", "keys.dat"});
  EXPECT_EQ(filesBesideTheProgram(), expected);

  auto config = platform::readFile((unpacked / "config.json").string());
  ASSERT_TRUE(config.has_value());
  const auto kept = nlohmann::json::parse(*config);
  EXPECT_EQ(kept.at("proofsPerEpoch"), 5);
  EXPECT_EQ(kept.at("duty"), 60);

  // Sealed by the data-protection API: neither the key's digits nor its bytes in the clear.
  auto sealed = platform::readFile((unpacked / "keys.dat").string());
  ASSERT_TRUE(sealed.has_value());
  auto keyBytes = parseHex(key);
  ASSERT_TRUE(keyBytes.has_value());
  EXPECT_EQ(sealed->find(key.substr(2, 16)), std::string::npos);
  EXPECT_EQ(sealed->find(std::string(keyBytes->begin(), keyBytes->begin() + 16)), std::string::npos);

  // The next start finds them there again.
  ProgramRun again = runRelease();
  const std::string loaded = fmt::format("  {}\n", fmt::format(zh::walletLoaded, address));
  EXPECT_NE(again.readUntil(loaded, startLimit).find(loaded), std::string::npos);
}

}  // namespace
