// The Windows program, build-windows/cairnrig.exe, under Wine: its banner byte for byte, its
// connection to the local chain, and keys.dat sealed by the data-protection API, which opens
// for the Windows user who sealed it and for no other.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "chain/chain.hpp"
#include "chain/contracts.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "test_room.hpp"

using namespace cairn;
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
            "Lodestake $CAIRN 显卡挖矿器 v1.0（BNB Smart Chain，Solo）\n"
            "网页控制台：http://127.0.0.1:" +
                std::to_string(p.consolePort()) + "   关闭本窗口即停止挖矿。\n");
  EXPECT_TRUE(p.alive());
  fs::remove_all(dir);
}

TEST(WineProgram, ConnectsToTheLocalChain) {
  std::ifstream in(CAIRN_WINE_CHAIN);
  ASSERT_TRUE(in) << "the local chain of wine.chain_up is not described in " CAIRN_WINE_CHAIN;
  const std::string url = nlohmann::json::parse(in).at("rpcUrl");
  const std::string line = "已连接 BNB Chain：QuarryPit " + checksum(miningAddr) +
                           "，每轮 120 秒，宽限 45 秒，表大小 4096，挖矿手续费 5%";
  const std::string dir = cairn::testing::freshDir("wine-chain");
  ProgramRun p(
      launcher(),
      asUser(userA, {{"CAIRN_DIR", windowsPath(dir)}, {"CAIRN_RPC", url}, {"CAIRN_BLOCK_TAG", "latest"}}));
  std::string out = p.readUntil(line, startLimit);
  EXPECT_NE(out.find("  ⚠ 测试模式：使用 CAIRN_RPC=" + url + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  " + line + "\n"), std::string::npos) << out;
  fs::remove_all(dir);
}

TEST(WineProgram, KeysDatOpensOnlyForTheWindowsUserWhoSealedIt) {
  // The development account's key, sealed by user a as an import would have sealed it.
  const std::string key = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
  const std::string dir = cairn::testing::freshDir("wine-keys");
  const fs::path keysDat = fs::path(dir) / "keys.dat";
  std::string seal = "WINEPREFIX='" + userA.prefix + "' USER=" + userA.name +
                     " WINEDEBUG=-all '" CAIRN_WINE "' '" CAIRN_WINDOWS_BUILD
                     "/tests/windows/seal_file.exe' '" +
                     windowsPath(keysDat) + "' " + key;
  ASSERT_EQ(std::system(seal.c_str()), 0) << seal;
  auto sealed = platform::readFile(keysDat.string());
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->find(key.substr(0, 16)), std::string::npos);

  struct Case {
    const WineUser& user;
    std::string line;
  } cases[] = {
      {userA, "  已载入钱包 0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266\n"},
      {userB, "  keys.dat 无法解密（只能由导入它的同一个 Windows 用户在这台电脑上打开）。请重新导入私钥。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.name);
    ProgramRun p(launcher(), asUser(c.user, {{"CAIRN_DIR", windowsPath(dir)}}));
    std::string out = p.readUntil(c.line, startLimit);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find(key.substr(0, 16)), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
