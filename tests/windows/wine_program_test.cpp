// The Windows program, build-windows/cairnrig.exe, under Wine: its banner byte for byte, its
// connection to the local chain, its console and its metrics listener answering from Linux, where
// a key imported is sealed by the data-protection API for the Windows user who imported it and for
// no other.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "chain/contracts.hpp"
#include "console_state.hpp"
#include "metrics_listener.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "raw_http.hpp"
#include "test_data.hpp"
#include "test_room.hpp"

using namespace cairn;
using cairn::testing::consoleStateWithin;
using cairn::testing::ProgramRun;

namespace {

namespace fs = std::filesystem;

/// A Windows user: a Wine prefix of its own and the user name Wine reports.
struct WineUser {
  std::string prefix;
  std::string name;
};
const WineUser userA{CAIRN_WINE_HOME "/a", "cairn-a"};
const WineUser userB{CAIRN_WINE_HOME "/b", "cairn-b"};

/// The environment of a run as `user`, plus `more`.
std::map<std::string, std::string> asUser(const WineUser& user,
                                          std::map<std::string, std::string> more = {}) {
  more["WINEPREFIX"] = user.prefix;
  more["USER"] = user.name;
  more["WINEDEBUG"] = "-all";
  return more;
}

/// The same folder as Windows sees it: Wine's drive Z: is the Linux root.
std::string windowsPath(const fs::path& p) {
  std::string text = "Z:" + p.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

/// cairnrig.exe under Wine, through a launcher: a run is one program without arguments.
std::string launcher() {
  return CAIRN_WINE_LAUNCHER;
}

/// The first two lines of the output.
std::string firstTwoLines(const std::string& out) {
  return out.substr(0, out.find('\n', out.find('\n') + 1) + 1);
}

const auto startLimit = std::chrono::seconds(60);  // a cold Wine prefix takes its time

TEST(WineProgram, PrintsTheBannerByteForByte) {
  const std::string dir = cairn::testing::freshDir("wine-banner");
  ProgramRun p(launcher(), asUser(userA, {{"CAIRN_DIR", windowsPath(dir)}}));
  std::string out = p.readLines(2, startLimit);
  EXPECT_EQ(firstTwoLines(out),
            fmt::format(zh::banner, "1.0") + fmt::format(zh::consoleAddress, p.consolePort()));
  EXPECT_TRUE(p.alive());
  fs::remove_all(dir);
}

TEST(WineProgram, ConnectsToTheLocalChain) {
  std::ifstream in(CAIRN_WINE_CHAIN);
  ASSERT_TRUE(in) << "the local chain of wine.chain_up is not described in " CAIRN_WINE_CHAIN;
  const std::string url = nlohmann::json::parse(in).at("rpcUrl");
  const std::string line = fmt::format(zh::chainConnected, miningAddr.checksummed(), 120, 45, 4096, 5.0);
  const std::string dir = cairn::testing::freshDir("wine-chain");
  ProgramRun p(
      launcher(),
      asUser(userA, {{"CAIRN_DIR", windowsPath(dir)}, {"CAIRN_RPC", url}, {"CAIRN_BLOCK_TAG", "latest"}}));
  std::string out = p.readUntil(line, startLimit);
  EXPECT_NE(out.find(fmt::format("  {}\n", fmt::format(zh::testModeEndpoint, url))), std::string::npos)
      << out;
  EXPECT_NE(out.find("  " + line + "\n"), std::string::npos) << out;
  fs::remove_all(dir);
}

// On Windows threads' stacks are small: a long path must not reach anything whose depth grows
// with it, and a foreign body is refused before it is read.
TEST(WineProgram, TheConsoleAnswersLongPathsAndRefusesAForeignBodyUnread) {
  const std::string dir = cairn::testing::freshDir("wine-hostile");
  ProgramRun p(launcher(), asUser(userA, {{"CAIRN_DIR", windowsPath(dir)}}));
  httplib::Client console("127.0.0.1", p.consolePort());
  ASSERT_TRUE(consoleStateWithin(console, startLimit).is_object()) << p.readLines(3, std::chrono::seconds(0));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(p.consolePort()) + "\r\n";
  for (std::size_t size : {4096u, 6144u, 8192u, 65536u}) {
    const std::string request = "GET /" + std::string(size - 1, 'a') + " HTTP/1.1\r\n" + host + "\r\n";
    const int status = cairn::testing::statusOf(cairn::testing::exchange(p.consolePort(), request));
    EXPECT_TRUE(status == 404 || status == 414) << size << " bytes: " << status;
  }
  const std::string foreign =
      "POST /api/key HTTP/1.1\r\n" + host + "Origin: http://cairn.example\r\nContent-Length: 1048576\r\n\r\n";
  EXPECT_EQ(cairn::testing::statusOf(cairn::testing::exchange(p.consolePort(), foreign)), 403);
  auto up = cairn::testing::streamBody(p.consolePort(), foreign, 1 << 20);
  EXPECT_TRUE(up.closedByServer);
  EXPECT_LT(up.bodyWritten, 1u << 20) << "body bytes taken before the connection ended";
  EXPECT_TRUE(consoleStateWithin(console, startLimit).is_object()) << "the console still answers";
  EXPECT_TRUE(p.alive());
  fs::remove_all(dir);
}

// The listener for a monitoring host that config.json names, on the Windows program too: it
// answers GET /metrics under any Host and nothing else, while the console keeps its guard.
TEST(WineProgram, OpensTheMetricsListenerThatConfigJsonNames) {
  const std::string dir = cairn::testing::freshDir("wine-metrics");
  const int port = cairn::testing::freeLoopbackPort();
  const std::string address = fmt::format("127.0.0.2:{}", port);
  ASSERT_TRUE(
      platform::writeFile(dir + "/config.json", fmt::format(R"({{"metricsListen": "{}"}})", address), 0644));
  ProgramRun p(launcher(), asUser(userA, {{"CAIRN_DIR", windowsPath(dir)}}));
  const std::string opened = fmt::format("  {}\n", fmt::format(zh::metricsListening, address));
  ASSERT_NE(p.readUntil(opened, startLimit).find(opened), std::string::npos);
  cairn::testing::expectOnlyMetricsServed("127.0.0.2", port, p.consolePort());
  fs::remove_all(dir);
}

// Ctrl-C in the console window: Wine hands the program's process a SIGINT as a Ctrl-C event, which
// the program's console handler turns into the same orderly stop as on Linux.
TEST(WineProgram, CtrlCStopsItInOrderAndItExitsZero) {
  const std::string dir = cairn::testing::freshDir("wine-stop");
  ProgramRun p(launcher(), asUser(userA, {{"CAIRN_DIR", windowsPath(dir)}}));
  httplib::Client console("127.0.0.1", p.consolePort());
  ASSERT_TRUE(consoleStateWithin(console, startLimit).is_object()) << p.readLines(3, std::chrono::seconds(0));
  p.signal(SIGINT);
  const std::string exited = fmt::format("  {}\n", zh::exited);
  const std::string out = p.readUntil(exited, startLimit);
  EXPECT_TRUE(out.ends_with(exited)) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
  EXPECT_EQ(p.waitExitFor(startLimit), std::optional<int>(0));
  fs::remove_all(dir);
}

TEST(WineProgram, AKeyImportedThroughTheConsoleOpensOnlyForTheWindowsUserWhoImportedIt) {
  const auto dev = cairn::testing::devAccount();
  const std::string key = dev.at("privateKey"), address = dev.at("address");
  const std::string dir = cairn::testing::freshDir("wine-keys");
  {
    ProgramRun p(launcher(), asUser(userA, {{"CAIRN_DIR", windowsPath(dir)}}));
    httplib::Client console("127.0.0.1", p.consolePort());
    auto before = consoleStateWithin(console, startLimit);
    ASSERT_TRUE(before.is_object()) << p.readLines(3, std::chrono::seconds(0));
    EXPECT_EQ(before.at("addr"), "");
    // As the page sends it: the console's header, the key as pasted.
    auto imported =
        console.Post("/api/key", {{"X-LS", "1"}}, nlohmann::json{{"key", key}}.dump(), "application/json");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->status, 200) << imported->body;
    EXPECT_EQ(nlohmann::json::parse(imported->body).at("addr"), address);
    EXPECT_EQ(consoleStateWithin(console, startLimit).at("addr"), address);
  }
  // Sealed by the data-protection API: neither the key's digits nor its bytes in the clear.
  auto sealed = platform::readFile((fs::path(dir) / "keys.dat").string());
  ASSERT_TRUE(sealed.has_value());
  auto keyBytes = parseHex(key);
  ASSERT_TRUE(keyBytes.has_value());
  EXPECT_EQ(sealed->find(key.substr(2, 16)), std::string::npos);
  EXPECT_EQ(sealed->find(std::string(keyBytes->begin(), keyBytes->begin() + 16)), std::string::npos);

  // The next start as the same Windows user loads it; another Windows user cannot open it.
  struct Case {
    const WineUser& user;
    std::string line;
  } cases[] = {
      {userA, fmt::format("  {}\n", fmt::format(zh::walletLoaded, address))},
      {userB, fmt::format("  {}\n", zh::keysFileUnsealFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.name);
    ProgramRun p(launcher(), asUser(c.user, {{"CAIRN_DIR", windowsPath(dir)}}));
    std::string out = p.readUntil(c.line, startLimit);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find(key.substr(2, 16)), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
