// The program as the user starts it runs the miner as its child and starts it again: a killed
// miner is back, mining again if it was, within seconds; at most five restarts an hour; a stop
// asked of either process, or a miner that stops in order, ends both with status 0 and no restart.

#include "cairnrig/supervisor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/messages_zh.hpp"
#include "fake_chain.hpp"
#include "job_chain.hpp"
#include "program_run.hpp"
#include "table_text.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;

/// A new miner of the program, other than `old`, within `limit`; -1 when none came.
pid_t newMiner(const ProgramRun& p, pid_t old, std::chrono::milliseconds limit) {
  for (const auto end = Steady::now() + limit; Steady::now() < end; std::this_thread::sleep_for(20ms))
    if (const pid_t c = p.minerPid(); c > 0 && c != old) return c;
  return -1;
}

std::int64_t occurrences(const std::string& text, std::string_view piece) {
  std::int64_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

TEST(Supervisor, AKilledMinerIsBackMiningWithinSeconds) {
  FakeChain chain;
  openIn(chain, EpochScript{});
  ScriptedNode node(chain.script());
  TestRoom room("supervisor-kill");
  const std::string configDir = freshDir("supervisor-kill-config");
  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", room.files.baseDir},
                              {"XDG_CONFIG_HOME", configDir},
                              {"CAIRN_RPC", node.url()},
                              {"CAIRN_CL_DEVICE_TYPE", "cpu"},
                              {"POCL_MAX_PTHREAD_COUNT", "1"}});
  const std::string found(textBefore(zh::cardFound));
  ASSERT_NE(p.readUntil(found, 20s).find(found), std::string::npos);
  httplib::Client console("127.0.0.1", p.consolePort());
  console.set_read_timeout(30s);
  const httplib::Headers action{{"X-LS", "1"},
                                {"Origin", "http://127.0.0.1:" + std::to_string(p.consolePort())}};
  const std::string key = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
  auto imported = console.Post("/api/key", action, R"({"key":")" + key + R"("})", "application/json");
  ASSERT_TRUE(imported && imported->status == 200);
  auto started = console.Post("/api/start", action, "{}", "application/json");
  ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");

  const pid_t first = p.minerPid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const auto killed = Steady::now();
  const pid_t second = newMiner(p, first, 20s);
  ASSERT_GT(second, 0) << "no miner came back";
  // Mining again: the new miner's state document says so, and its card has the job and is at
  // work on it (opening, proving itself, building the table or searching).
  const std::vector<std::string> atWork = {std::string(zh::statusOpening), std::string(zh::statusSelfTesting),
                                           fmt::format(zh::statusBuildingTable, EpochScript{}.epoch),
                                           std::string(zh::statusMining)};
  std::string status;
  while (std::ranges::find(atWork, status) == atWork.end() && Steady::now() - killed < 60s) {
    std::this_thread::sleep_for(20ms);
    auto res = console.Get("/api/state");
    if (!res || res->status != 200) continue;
    const auto doc = nlohmann::json::parse(res->body);
    if (doc["running"] == true && !doc["workers"].empty()) status = doc["workers"][0]["status"];
  }
  ASSERT_NE(std::ranges::find(atWork, status), atWork.end())
      << "the restarted miner did not mine: " << status;
  std::cout << "killed miner to mining again (" << status
            << "): " << std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - killed).count()
            << " ms\n";

  const std::string out = p.readUntil(fmt::format(zh::minerRestarted, 2), 10s);
  EXPECT_EQ(occurrences(out, fmt::format(zh::minerCrashed, fmt::format(zh::minerKilledBySignal, SIGKILL),
                                         restartPause.count(), 1)),
            1)
      << out;
  EXPECT_EQ(occurrences(out, fmt::format(zh::banner, "1.0")), 1) << "the banner is printed once";
  EXPECT_EQ(occurrences(out, fmt::format(zh::consoleAddress, p.consolePort())), 1);
  EXPECT_TRUE(fs::exists(fs::path(room.files.baseDir) / "keys.dat"));

  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_NE(::kill(second, 0), 0) << "the miner outlived the program";
  fs::remove_all(configDir);
}

// A stop asked of the program or of the miner alone stops both in order: status 0, no restart.
TEST(Supervisor, AStopEndsBothWithoutARestart) {
  struct Case {
    const char* name;
    bool toMiner;
    int sig;
  } cases[] = {
      {"Ctrl-C to the program", false, SIGINT},
      {"SIGTERM to the program", false, SIGTERM},
      {"SIGTERM to the miner alone: it stops in order", true, SIGTERM},
  };
  for (const auto& c : cases) {
    TestRoom room("supervisor-stop");
    ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", room.files.baseDir}});
    const std::string failed(textBefore(zh::chainConnectFailed));
    ASSERT_NE(p.readUntil(failed, 20s).find(failed), std::string::npos) << c.name;
    const pid_t miner = p.minerPid();
    ASSERT_GT(miner, 0) << c.name;
    ASSERT_EQ(::kill(c.toMiner ? miner : p.pid(), c.sig), 0);
    EXPECT_EQ(p.waitExit(), 0) << c.name;
    const std::string out = p.readUntil("\xff", 200ms);
    EXPECT_TRUE(out.ends_with(fmt::format("  {}\n", zh::exited))) << c.name << "\n" << out;
    EXPECT_EQ(out.find(textBefore(zh::minerCrashed)), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(::kill(miner, 0), 0) << c.name;
  }
}

// Five restarts in an hour: the sixth end of the miner waits, and a stop then still ends at once.
TEST(Supervisor, RestartsAreLimited) {
  TestRoom room("supervisor-limit");
  ProgramRun p(CAIRNRIG_EXE, {{"CAIRN_DIR", room.files.baseDir}});
  pid_t miner = newMiner(p, -1, 20s);
  for (int restart = 1; restart <= restartsPerHour; ++restart) {
    ASSERT_GT(miner, 0) << "restart " << restart;
    ASSERT_EQ(::kill(miner, SIGKILL), 0);
    miner = newMiner(p, miner, 20s);
  }
  ASSERT_GT(miner, 0);
  ASSERT_EQ(::kill(miner, SIGKILL), 0);
  const std::string out = p.readUntil(std::string(textBefore(zh::minerRestartsUsed)), 10s);
  EXPECT_NE(out.find(textBefore(zh::minerRestartsUsed)), std::string::npos) << out;
  EXPECT_EQ(occurrences(out, textBefore(zh::minerCrashed)), restartsPerHour) << out;
  EXPECT_EQ(newMiner(p, miner, 3s), -1) << "a sixth restart within the hour";
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
}

}  // namespace
