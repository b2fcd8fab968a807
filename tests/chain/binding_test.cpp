// The chain binding check against a fake chain: what passes, what is retried,
// what stops for good, and the lines the user sees.

#include "chain/binding.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/log.hpp"
#include "app/session.hpp"
#include "case_name.hpp"
#include "chain/abi.hpp"
#include "chain/chain.hpp"
#include "chain/contracts.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/rpc_setup.hpp"
#include "fake_chain.hpp"
#include "fast_clock.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

struct params {
  std::uint64_t chainId, genesis, epochLength, submissionGrace;
  std::uint32_t tableSize;
  std::uint64_t targetSubmissions, feeBps;
  bool operator==(const params&) const = default;
};

params fieldsOf(const ChainParams& p) {
  return {p.chainId, p.genesis, p.epochLength, p.submissionGrace, p.tableSize, p.targetSubmissions, p.feeBps};
}

TEST(LoadChainInfo, ReadsTheParameters) {
  FakeChain chain;
  // The comparison ignores letter case.
  std::string upper = wordResult(tokenAddr.word());
  for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  chain.answer("token()", result(upper));
  ScriptedNode node(chain.script());
  RpcClient rpc(endpointsConfig({node.url()}));

  auto ok = loadChainInfo(rpc);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(fieldsOf(*ok), (params{56, 1700000000, 3600, 600, 1024, 50, 500}));
  EXPECT_EQ(*ok->minDifficultyFloor, 1000);
  for (const auto& c : chain.callsSeen()) EXPECT_EQ(c.block, "latest") << c.signature;
}

struct failCase {
  const char* name;
  std::function<void(FakeChain&)> change;
  std::string error;     // a prefix of the error text
  std::error_code kind;  // a BindingMismatch: no retry can help
};

class LoadChainInfoFails : public ::testing::TestWithParam<failCase> {};

TEST_P(LoadChainInfoFails, WithTheNamedError) {
  const auto& c = GetParam();
  FakeChain chain;
  c.change(chain);
  ScriptedNode node(chain.script());
  RpcClient rpc(endpointsConfig({node.url()}));
  auto ok = loadChainInfo(rpc);
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().text.starts_with(c.error)) << ok.error().text;
  EXPECT_EQ(ok.error().kind, c.kind) << ok.error().text;
}

constexpr Address otherAddr = "0x1111111111111111111111111111111111111111"_address;

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadChainInfoFails,
    ::testing::Values(
        failCase{"chain_97", [](FakeChain& c) { c.setChainId("0x61"); },
                 "节点的链 ID 是 97，不是 BNB Smart Chain (56)", BindingMismatch::chainId},
        failCase{"chain_wider_than_64_bits", [](FakeChain& c) { c.setChainId("0x10000000000000038"); },
                 "节点的链 ID 是 18446744073709551672，不是 BNB Smart Chain (56)", BindingMismatch::chainId},
        // A chain ID that is not a number is an unreadable answer, retried like any other.
        failCase{"chain_id_unreadable", [](FakeChain& c) { c.setChainId("banana"); },
                 "连不上 BNB Chain 节点：", RpcFailure::badAnswer},
        failCase{"token_differs",
                 [](FakeChain& c) { c.answer("token()", result(wordResult(otherAddr.word()))); },
                 "合约地址校验失败（token/lots 不匹配），已停止", BindingMismatch::contracts},
        failCase{"lots_empty", [](FakeChain& c) { c.answer("lots()", result("0x")); },
                 "合约地址校验失败（token/lots 不匹配），已停止", BindingMismatch::contracts},
        // null is no answer, so no proof of another contract set: retried.
        failCase{"lots_null", [](FakeChain& c) { c.answer("lots()", result(nullptr)); },
                 "[json.exception.type_error.302] type must be string, but is null", RpcFailure::badAnswer},
        failCase{"token_reverts",
                 [](FakeChain& c) { c.answer("token()", rpcError(3, "execution reverted")); },
                 "execution reverted", NodeRefusal::revert},
        failCase{"epoch_length_zero",
                 [](FakeChain& c) { c.answer("epochLength()", result(wordResult(u64(0)))); }, "合约参数异常",
                 std::error_code{}},
        failCase{
            "table_size_zero_in_low_bits",
            [](FakeChain& c) { c.answer("tableSize()", result(wordResult(toWord(mpz_class(1) << 32)))); },
            "合约参数异常", std::error_code{}}),
    caseName());

TEST(LoadChainInfo, UnreachableNodeSaysSo) {
  RpcClient rpc(endpointsConfig({"http://127.0.0.1:1/"}));
  auto ok = loadChainInfo(rpc);
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().text.starts_with("连不上 BNB Chain 节点：")) << ok.error().text;
  EXPECT_EQ(ok.error().kind, RpcFailure::transport);
}

TEST(LoadChainInfo, FailedParameterReadIsTheError) {
  FakeChain chain;
  chain.answer("feeBps()", rpcError(-32000, "request timeout"));
  ScriptedNode node(chain.script());
  RpcClient rpc(endpointsConfig({node.url()}));
  auto ok = loadChainInfo(rpc);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().text, "request timeout");
  EXPECT_EQ(ok.error().kind, NodeRefusal::unavailable);
}

struct tagCase {
  const char* name;
  bool cairnRpc;
  const char* blockTag;  // nullptr: unset
  bool finalized;
};

class BlockTag : public ::testing::TestWithParam<tagCase> {};

TEST_P(BlockTag, LatestOnlyInTestMode) {
  const auto& c = GetParam();
  FakeChain chain;
  ScriptedNode node(chain.script());
  TestRoom room(std::string("block-tag-") + c.name);
  RpcConfig config = endpointsConfig({node.url()});
  if (c.cairnRpc) {
    setenv("CAIRN_RPC", node.url().c_str(), 1);
    config = setupRPC(room.files, room.log);
    unsetenv("CAIRN_RPC");
  }
  RpcClient rpc(config);
  if (c.blockTag) setenv("CAIRN_BLOCK_TAG", c.blockTag, 1);
  auto ok = loadChainInfo(rpc);
  unsetenv("CAIRN_BLOCK_TAG");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->useFinalized, c.finalized);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockTag,
                         ::testing::Values(tagCase{"test_latest", true, "latest", false},
                                           tagCase{"test_unset", true, nullptr, true},
                                           tagCase{"test_capitals", true, "LATEST", true},
                                           tagCase{"test_blank_after", true, "latest ", true},
                                           tagCase{"real_latest", false, "latest", true}),
                         caseName());

/// What chainInit works with: a log, a session and a client of one node.
struct initRoom {
  initRoom(const std::string& name, const std::string& url) : room(name), rpc(endpointsConfig({url})) {}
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
  initRoom init("init-logs", node.url());
  init.session.setChainErr("earlier failure");
  FastClock clock;
  auto params = chainInit(init.rpc, init.session, init.room.log, clock, {});
  ASSERT_TRUE(params);
  EXPECT_EQ(params->epochLength, 3600u);
  EXPECT_EQ(init.session.chainErr(), "");
  EXPECT_EQ(clock.slept(), 0s);
  EXPECT_EQ(init.logsWithoutTime(),
            std::vector<std::string>{"已连接 BNB Chain：QuarryPit " + miningAddr.checksummed() +
                                     "，每轮 3600 秒，宽限 600 秒，表大小 1024，挖矿手续费 5%"});
}

// A wrong chain stops the start-up for good: chainInit asks no more and returns only once the
// program stops, with nothing bound.
TEST(ChainInit, WrongChainStopsForGood) {
  FakeChain chain;
  chain.setChainId("0x61");
  ScriptedNode node(chain.script());
  initRoom init("init-wrong-chain", node.url());
  std::atomic<bool> bound{false};
  std::jthread task([&](const std::stop_token& stop) {
    bound = chainInit(init.rpc, init.session, init.room.log, systemClock(), stop).has_value();
  });

  const std::string message = "节点的链 ID 是 97，不是 BNB Smart Chain (56)";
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
  initRoom init("init-retries", node.url());
  FastClock clock;
  std::vector<std::string> shownWhileWaiting;
  clock.onSleep = [&](std::chrono::nanoseconds) { shownWhileWaiting.push_back(init.session.chainErr()); };

  auto params = chainInit(init.rpc, init.session, init.room.log, clock, {});
  ASSERT_TRUE(params);
  EXPECT_EQ(clock.slept(), 10s);
  const std::string full = "连不上 BNB Chain 节点：" + longMessage;
  const std::string shown = full.substr(0, 220) + "…";
  EXPECT_EQ(shownWhileWaiting, std::vector<std::string>{shown});
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(init.session.chainErr(), "");
  auto logs = init.logsWithoutTime();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0],
            "连接 BNB Chain 失败：" + shown + "（10 秒后重试；国内网络可在同目录建 proxy.txt 写代理地址）");
  EXPECT_TRUE(logs[1].starts_with("已连接 BNB Chain：QuarryPit ")) << logs[1];
}

// A node that never answers well: chainInit retries until the program stops, then binds nothing.
TEST(ChainInit, AStopEndsTheRetries) {
  ScriptedNode node([](const std::string&, const nlohmann::json&) { return result(nullptr); });
  initRoom init("init-stop", node.url());
  FastClock clock;
  std::stop_source stopping;
  clock.onSleep = [&](std::chrono::nanoseconds) {
    if (clock.slept() >= 20s) stopping.request_stop();
  };
  EXPECT_FALSE(chainInit(init.rpc, init.session, init.room.log, clock, stopping.get_token()));
  EXPECT_EQ(node.count("eth_chainId"), 3u);
  EXPECT_EQ(init.session.chainErr(), "连不上 BNB Chain 节点：节点返回的数值不是十六进制");
}

}  // namespace
