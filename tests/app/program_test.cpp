// Drives the real cairnrig executable and checks its own texts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"
#include "program_run.hpp"

using cairn::testing::ProgramRun;

TEST(Program, PrintsTheBannerAndStaysUp) {
  char tmpl[] = "/tmp/cairn-prog-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", dir}});
  std::string out = p.readLines(2, std::chrono::seconds(10));
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
            "Lodestake $CAIRN 显卡挖矿器 v1.0（BNB Smart Chain，Solo）\n"
            "网页控制台：http://127.0.0.1:" +
                std::to_string(p.consolePort()) + "   关闭本窗口即停止挖矿。\n");
  ::sleep(1);
  EXPECT_TRUE(p.alive());
  std::filesystem::remove_all(dir);
}

TEST(Program, LoadsTheSavedKeyAtStart) {
  char base[] = "/tmp/cairn-prog-XXXXXX";
  char config[] = "/tmp/cairn-conf-XXXXXX";
  std::string dir = ::mkdtemp(base), configDir = ::mkdtemp(config);
  // keys.dat as an earlier import left it: the development account's key, sealed for this user.
  const std::string key = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
  std::string savedConfig = cairn::platform::envVar("XDG_CONFIG_HOME").value_or("");
  ::setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
  auto sealed = cairn::platform::protect({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_TRUE(cairn::platform::writeFile(dir + "/keys.dat", *sealed, 0600));

  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", dir}, {"XDG_CONFIG_HOME", configDir}});
  std::string out = p.readLines(4, std::chrono::seconds(10));
  EXPECT_NE(out.find("  已载入钱包 0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(key.substr(0, 16)), std::string::npos);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(configDir);
}

// A second copy finds the console port taken: it says so, shows the running console, and ends.
TEST(Program, SecondCopyOnATakenPortExitsWithStatus1) {
  char base1[] = "/tmp/cairn-prog-XXXXXX";
  char base2[] = "/tmp/cairn-prog-XXXXXX";
  std::string dir1 = ::mkdtemp(base1), dir2 = ::mkdtemp(base2);
  ProgramRun first(CAIRNRIG_EXE, {{"CAIRN_DIR", dir1}});
  const std::string port = std::to_string(first.consolePort());
  ASSERT_NE(first.readUntil("测试模式", std::chrono::seconds(10)).find("测试模式"), std::string::npos);

  ProgramRun second(CAIRNRIG_EXE, {{"CAIRN_DIR", dir2}, {"CAIRN_CONSOLE_PORT", port}});
  const std::string message = "  端口 " + port + " 被占用（可能已经开着一个挖矿器），直接打开网页。\n";
  std::string out = second.readUntil(message, std::chrono::seconds(20));
  EXPECT_NE(out.find(message), std::string::npos) << out;
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_TRUE(first.alive());
  std::filesystem::remove_all(dir1);
  std::filesystem::remove_all(dir2);
}
