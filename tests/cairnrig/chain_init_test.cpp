// The binding check's retry loop against a fake chain: what is retried, what stops for good,
// and the lines the user sees.

#include "cairnrig/chain_init.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "app/messages_zh.hpp"
#include "app/session.hpp"
#include "chain/contracts.hpp"
#include "fake_chain.hpp"
#include "fast_clock.hpp"
#include "scripted_node.hpp"
#include "table_text.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

/// What chainInit works with: a log, a session and a client of one node.
struct InitRoom {
  InitRoom(const std::string& name, const std::string& url) : room(name), rpc(endpointsConfig({url})) {}
  std::vector<std::string> logsWithoutTime() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
  TestRoom room;
  Session session;
  RpcClient rpc;
};

TEST(ChainInit, LogsTheConnectionLine) {
  FakeChain chain;
  ScriptedNode node(chain.script());
  InitRoom init("init-logs", node.url());
  init.session.setChainErr("earlier failure");
  FastClock clock;
  auto params = chainInit(init.rpc, init.session, init.room.log, clock, {});
  ASSERT_TRUE(params);
  EXPECT_EQ(params->epochLength, 3600u);
  EXPECT_EQ(init.session.chainErr(), "");
  EXPECT_EQ(clock.slept(), 0s);
  EXPECT_EQ(init.logsWithoutTime(), std::vector<std::string>{fmt::format(
                                        zh::chainConnected, miningAddr.checksummed(), 3600, 600, 1024, 5.0)});
}

// A wrong chain stops the start-up for good: chainInit asks no more and returns only once the
// program stops, with nothing bound.
TEST(ChainInit, WrongChainStopsForGood) {
  FakeChain chain;
  chain.setChainId("0x61");
  ScriptedNode node(chain.script());
  InitRoom init("init-wrong-chain", node.url());
  std::atomic<bool> bound{false};
  std::jthread task([&](const std::stop_token& stop) {
    bound = chainInit(init.rpc, init.session, init.room.log, systemClock(), stop).has_value();
  });

  const std::string message = fmt::format(zh::wrongChainId, 97);
  std::vector<std::string> logs;
  for (int i = 0; i < 500 && logs.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    logs = init.logsWithoutTime();
  }
  EXPECT_EQ(logs, std::vector<std::string>{message});
  EXPECT_EQ(init.session.chainErr(), message);
  task.request_stop();
  task.join();
  EXPECT_FALSE(bound);
  EXPECT_EQ(node.count("eth_chainId"), 1u);
}

// One failure with a long message, then success: the retry comes 10 s later, with the cut
// message shown meanwhile.
TEST(ChainInit, RetriesAfterAFailure) {
  FakeChain chain;
  std::atomic<int> asked{0};
  const std::string longMessage(300, 'x');
  auto script = chain.script();
  ScriptedNode node([&](const std::string& method, const nlohmann::json& params) {
    if (method == "eth_chainId" && asked++ == 0) return rpcError(-32000, longMessage);
    return script(method, params);
  });
  InitRoom init("init-retries", node.url());
  FastClock clock;
  std::vector<std::string> shownWhileWaiting;
  clock.onSleep = [&](std::chrono::nanoseconds) { shownWhileWaiting.push_back(init.session.chainErr()); };

  auto params = chainInit(init.rpc, init.session, init.room.log, clock, {});
  ASSERT_TRUE(params);
  EXPECT_EQ(clock.slept(), 10s);
  const std::string full = std::string(zh::chainNodeUnreachable) + longMessage;
  const std::string shown = full.substr(0, 220) + std::string(zh::cutMark);
  EXPECT_EQ(shownWhileWaiting, std::vector<std::string>{shown});
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(init.session.chainErr(), "");
  auto logs = init.logsWithoutTime();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], fmt::format(zh::chainConnectFailed, shown));
  EXPECT_TRUE(logs[1].starts_with(textBefore(zh::chainConnected))) << logs[1];
}

// A node that never answers well: chainInit retries until the program stops, then binds nothing.
TEST(ChainInit, AStopEndsTheRetries) {
  ScriptedNode node([](const std::string&, const nlohmann::json&) { return result(nullptr); });
  InitRoom init("init-stop", node.url());
  FastClock clock;
  std::stop_source stopping;
  clock.onSleep = [&](std::chrono::nanoseconds) {
    if (clock.slept() >= 20s) stopping.request_stop();
  };
  EXPECT_FALSE(chainInit(init.rpc, init.session, init.room.log, clock, stopping.get_token()));
  EXPECT_EQ(node.count("eth_chainId"), 3u);
  EXPECT_EQ(init.session.chainErr(), fmt::format("{}{}", zh::chainNodeUnreachable, zh::nodeNumberNotHex));
}

}  // namespace
