// Drives the real cairnrig executable and checks its own texts.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>

#include "app/messages_zh.hpp"
#include "chain/abi.hpp"
#include "fake_chain.hpp"
#include "metrics_listener.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "table_text.hpp"

using cairn::testing::ProgramRun;
namespace zh = cairn::zh;
using cairn::testing::textAfter;
using cairn::testing::textBefore;

TEST(Program, PrintsTheBannerAndStaysUp) {
  // mkdtemp replaces the X's in place, so it needs a writable array and not a literal. The new
  // directory keeps this run's files apart from those of other runs.
  char tmpl[] = "/tmp/cairn-prog-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", dir}});
  std::string out = p.readLines(2, std::chrono::seconds(10));
  // Cuts the output after its second newline, since the read may have returned more. With
  // "a\nb\nc" the newlines are at 1 and 3, so substr(0, 4) keeps "a\nb\n". If a newline is
  // missing, npos + 1 wraps to 0, the cut is empty and the comparison fails.
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
            fmt::format(zh::banner, "1.0") + fmt::format(zh::consoleAddress, p.consolePort()));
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
  // setenv changes the whole test process, so the old value is kept and put back right after the
  // sealing. The program below gets the same directory through its own environment, because it has
  // to open what was sealed here under that setting.
  std::string savedConfig = cairn::platform::envVar("XDG_CONFIG_HOME").value_or("");
  ::setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
  auto sealed = cairn::platform::protect({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_TRUE(cairn::platform::writeFile(dir + "/keys.dat", *sealed, 0600));

  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", dir}, {"XDG_CONFIG_HOME", configDir}});
  std::string out = p.readLines(4, std::chrono::seconds(10));
  EXPECT_NE(out.find(fmt::format(
                "  {}\n", fmt::format(zh::walletLoaded, "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"))),
            std::string::npos)
      << out;
  // The first 16 hex digits are enough to recognise the key, so a print of it that is cut short
  // after them is caught too.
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
  const std::string testMode(textBefore(zh::testModeEndpoint));
  // The second copy starts only after the first has printed this line. Started earlier, it could
  // win the race for the port and the roles would swap.
  ASSERT_NE(first.readUntil(testMode, std::chrono::seconds(10)).find(testMode), std::string::npos);

  ProgramRun second(CAIRNRIG_EXE, {{"CAIRN_DIR", dir2}, {"CAIRN_CONSOLE_PORT", port}});
  const std::string message = fmt::format("  {}\n", fmt::format(zh::portTaken, port));
  std::string out = second.readUntil(message, std::chrono::seconds(20));
  EXPECT_NE(out.find(message), std::string::npos) << out;
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_TRUE(first.alive());
  std::filesystem::remove_all(dir1);
  std::filesystem::remove_all(dir2);
}

namespace {

/// The program's output ends with the stop line, whole.
void expectStoppedCleanly(ProgramRun& p) {
  // The clock starts on entry, so callers send the signal directly before this call; anything done
  // in between would be missing from the measured time.
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
  // The byte 0xff never occurs in UTF-8, so the marker can't match the program's text and the call
  // just collects the output that is left. It comes after the exit so that the last line is
  // included.
  std::string out = p.readUntil("\xff", std::chrono::milliseconds(200));
  EXPECT_TRUE(out.ends_with(fmt::format("  {}\n", zh::exited)))
      << out.substr(out.size() > 400 ? out.size() - 400 : 0);
}

}  // namespace

// SIGTERM while the binding check waits to try again: the program stops at once and exits 0.
TEST(Program, SigtermWhileConnectingExitsZero) {
  char tmpl[] = "/tmp/cairn-prog-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", dir}});
  const std::string failed(textBefore(zh::chainConnectFailed));
  ASSERT_NE(p.readUntil(failed, std::chrono::seconds(20)).find(failed), std::string::npos);
  p.signal(SIGTERM);
  expectStoppedCleanly(p);
  std::filesystem::remove_all(dir);
}

// SIGTERM while a withdrawal waits for its receipt: the transaction gets its grace, then the
// program exits 0 within 5 s with its log whole.
TEST(Program, SigtermDuringAReceiptWaitExitsZeroWithinFiveSeconds) {
  cairn::testing::FakeChain chain;
  chain.answer("progress(address)",
               cairn::testing::result(cairn::testing::wordResult(cairn::u64(1'000'000'000'000'000'000ull))));
  auto chainScript = chain.script();
  cairn::testing::ScriptedNode node([&](const std::string& method, const nlohmann::json& params) {
    if (method == "eth_gasPrice") return cairn::testing::result("0x3b9aca00");
    if (method == "eth_getBalance") return cairn::testing::result("0xde0b6b3a7640000");
    if (method == "eth_getTransactionCount") return cairn::testing::result("0x0");
    if (method == "eth_estimateGas") return cairn::testing::result("0x30d40");
    if (method == "eth_sendRawTransaction") return cairn::testing::rawTaken(params);
    if (method == "eth_getTransactionReceipt") return cairn::testing::result(nullptr);  // never mined
    return chainScript(method, params);
  });

  char base[] = "/tmp/cairn-prog-XXXXXX";
  char config[] = "/tmp/cairn-conf-XXXXXX";
  std::string dir = ::mkdtemp(base), configDir = ::mkdtemp(config);
  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", dir}, {"XDG_CONFIG_HOME", configDir}, {"CAIRN_RPC", node.url()}});
  const std::string connected(textBefore(zh::chainConnected));
  ASSERT_NE(p.readUntil(connected, std::chrono::seconds(20)).find(connected), std::string::npos);

  const std::string origin = "http://127.0.0.1:" + std::to_string(p.consolePort());
  auto post = [&](const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", p.consolePort());
    client.set_read_timeout(std::chrono::seconds(30));
    return client.Post(path, {{"X-LS", "1"}, {"Origin", origin}}, body, "application/json");
  };
  const std::string key = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
  auto imported = post("/api/key", R"({"key":")" + key + R"("})");
  ASSERT_TRUE(imported && imported->status == 200);
  auto withdrawal = std::async(std::launch::async, [&] { return post("/api/withdraw", "{}"); });
  for (int i = 0; i < 1000 && node.count("eth_getTransactionReceipt") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(node.count("eth_getTransactionReceipt"), 0u);

  p.signal(SIGTERM);
  expectStoppedCleanly(p);
  // The console answered the request it had taken before the program ended: the withdrawal
  // waited for its receipt until the grace ran out.
  auto answer = withdrawal.get();
  ASSERT_TRUE(answer) << "the request in flight was left unanswered";
  EXPECT_EQ(answer->status, 400);
  EXPECT_TRUE(answer->body.starts_with(fmt::format("{}0x", textBefore(zh::txUnminedAtExit))) &&
              answer->body.ends_with(fmt::format("{}\n", textAfter(zh::txUnminedAtExit))))
      << answer->body;
  // The transaction was waited for until the end: its receipt was asked for after the signal.
  EXPECT_GT(node.count("eth_getTransactionReceipt"), 1u);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(configDir);
}

// config.json names an address for the metrics listener: the program opens it beside the console,
// which stays on 127.0.0.1 behind its guard, and closes it on the way out.
TEST(Program, OpensTheMetricsListenerThatConfigJsonNames) {
  char tmpl[] = "/tmp/cairn-prog-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  const int port = cairn::testing::freeLoopbackPort();
  const std::string address = fmt::format("127.0.0.2:{}", port);
  ASSERT_TRUE(cairn::platform::writeFile(dir + "/config.json",
                                         fmt::format(R"({{"metricsListen": "{}"}})", address), 0644));
  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", dir}});
  const std::string opened = fmt::format("  {}\n", fmt::format(zh::metricsListening, address));
  ASSERT_NE(p.readUntil(opened, std::chrono::seconds(20)).find(opened), std::string::npos);

  cairn::testing::expectOnlyMetricsServed("127.0.0.2", port, p.consolePort());

  p.signal(SIGTERM);
  expectStoppedCleanly(p);
  EXPECT_FALSE(httplib::Client("127.0.0.2", port).Get("/metrics")) << "closed with the program";
  std::filesystem::remove_all(dir);
}
