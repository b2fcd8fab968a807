// The chain binding check against a fake chain: what passes, what is retried,
// what stops for good, and the lines the user sees.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "case_name.hpp"

#include "app/log.hpp"
#include "app/state.hpp"
#include "chain/chain.hpp"
#include "fake_chain.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

struct params {
  std::uint64_t genesis, epochLength, submissionGrace;
  std::uint32_t tableSize;
  std::uint64_t targetSubmissions, feeBps;
  bool operator==(const params&) const = default;
};

params stored() {
  std::lock_guard lock(stateMu);
  return {genesis, epochLength, submissionGrace, tableSize, targetSubmissions, feeBps};
}

void store(const params& p) {
  std::lock_guard lock(stateMu);
  genesis = p.genesis;
  epochLength = p.epochLength;
  submissionGrace = p.submissionGrace;
  tableSize = p.tableSize;
  targetSubmissions = p.targetSubmissions;
  feeBps = p.feeBps;
}

const params sentinel = {11, 12, 13, 14, 15, 16};

TEST(LoadChainInfo, StoresTheParameters) {
  FakeChain chain;
  // The comparison ignores letter case.
  std::string upper = wordResult(addrWord(tokenAddr));
  for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  chain.answer("token()", result(upper));
  ScriptedNode node(chain.script());
  useEndpoints({node.url()});
  store(sentinel);

  auto ok = loadChainInfo();
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(stored(), (params{1700000000, 3600, 600, 1024, 50, 500}));
  EXPECT_EQ(chainId, 56u);
  EXPECT_EQ(*minDifficultyFloor, 1000);
  for (const auto& c : chain.callsSeen()) EXPECT_EQ(c.block, "latest") << c.signature;
}

struct failCase {
  const char* name;
  std::function<void(FakeChain&)> change;
  std::string error;  // a prefix of the error text
};

class LoadChainInfoFails : public ::testing::TestWithParam<failCase> {};

TEST_P(LoadChainInfoFails, WithTheNamedError) {
  const auto& c = GetParam();
  FakeChain chain;
  c.change(chain);
  ScriptedNode node(chain.script());
  useEndpoints({node.url()});
  auto ok = loadChainInfo();
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().text.starts_with(c.error)) << ok.error().text;
}

const std::string otherAddr = "0x1111111111111111111111111111111111111111";

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadChainInfoFails,
    ::testing::Values(
        failCase{"chain_97", [](FakeChain& c) { c.setChainId("0x61"); }, "节点的链 ID 是 97，不是 BNB Smart Chain (56)"},
        failCase{"chain_wider_than_64_bits", [](FakeChain& c) { c.setChainId("0x10000000000000038"); },
                 "节点的链 ID 是 18446744073709551672，不是 BNB Smart Chain (56)"},
        failCase{"chain_id_unreadable", [](FakeChain& c) { c.setChainId("banana"); },
                 "节点的链 ID 是 0，不是 BNB Smart Chain (56)"},
        failCase{"token_differs", [](FakeChain& c) { c.answer("token()", result(wordResult(addrWord(otherAddr)))); },
                 "合约地址校验失败（token/lots 不匹配），已停止"},
        failCase{"lots_empty", [](FakeChain& c) { c.answer("lots()", result("0x")); },
                 "合约地址校验失败（token/lots 不匹配），已停止"},
        failCase{"token_reverts", [](FakeChain& c) { c.answer("token()", rpcError(3, "execution reverted")); },
                 "execution reverted"},
        failCase{"epoch_length_zero", [](FakeChain& c) { c.answer("epochLength()", result(wordResult(u64(0)))); },
                 "合约参数异常"},
        failCase{"table_size_zero_in_low_bits",
                 [](FakeChain& c) { c.answer("tableSize()", result(wordResult(toWord(mpz_class(1) << 32)))); },
                 "合约参数异常"}),
    caseName());

TEST(LoadChainInfo, UnreachableNodeSaysSo) {
  useEndpoints({"http://127.0.0.1:1/"});
  auto ok = loadChainInfo();
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().text.starts_with("连不上 BNB Chain 节点：")) << ok.error().text;
}

TEST(LoadChainInfo, FailedParameterReadChangesNothing) {
  FakeChain chain;
  chain.answer("feeBps()", rpcError(-32000, "request timeout"));
  ScriptedNode node(chain.script());
  useEndpoints({node.url()});
  store(sentinel);
  auto ok = loadChainInfo();
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().text, "request timeout");
  EXPECT_EQ(stored(), sentinel);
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
  useEndpoints({node.url()});
  if (c.cairnRpc) {
    setenv("CAIRN_RPC", node.url().c_str(), 1);
    setupRPC();
    unsetenv("CAIRN_RPC");
  }
  if (c.blockTag) setenv("CAIRN_BLOCK_TAG", c.blockTag, 1);
  auto ok = loadChainInfo();
  unsetenv("CAIRN_BLOCK_TAG");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(useFinalized, c.finalized);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockTag,
                         ::testing::Values(tagCase{"test_latest", true, "latest", false},
                                           tagCase{"test_unset", true, nullptr, true},
                                           tagCase{"test_capitals", true, "LATEST", true},
                                           tagCase{"test_blank_after", true, "latest ", true},
                                           tagCase{"real_latest", false, "latest", true}),
                         caseName());

std::vector<std::string> logsWithoutTime() {
  std::vector<std::string> out;
  for (const auto& l : takeLogs()) out.push_back(withoutTime(l));
  return out;
}

std::string currentChainErr() {
  std::lock_guard lock(stateMu);
  return chainErr;
}

TEST(ChainInit, LogsTheConnectionLine) {
  FakeChain chain;
  ScriptedNode node(chain.script());
  useEndpoints({node.url()});
  {
    std::lock_guard lock(stateMu);
    chainErr = "earlier failure";
  }
  takeLogs();
  chainInit();
  EXPECT_EQ(currentChainErr(), "");
  EXPECT_EQ(logsWithoutTime(), std::vector<std::string>{"已连接 BNB Chain：QuarryPit " + checksum(miningAddr) +
                                                        "，每轮 3600 秒，宽限 600 秒，表大小 1024，挖矿手续费 5%"});
}

// A wrong chain stops the start-up task for good: chainInit never returns.
TEST(ChainInit, WrongChainStopsForGood) {
  FakeChain chain;
  chain.setChainId("0x61");
  auto node = std::make_shared<ScriptedNode>(chain.script());
  useEndpoints({node->url()});
  takeLogs();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([returned] {
    chainInit();
    *returned = true;
  }).detach();

  const std::string message = "节点的链 ID 是 97，不是 BNB Smart Chain (56)";
  std::vector<std::string> logs;
  for (int i = 0; i < 500 && logs.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logs = logsWithoutTime();
  }
  EXPECT_EQ(logs, std::vector<std::string>{message});
  EXPECT_EQ(currentChainErr(), message);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(*returned);
  EXPECT_EQ(node->count("eth_chainId"), 1u);
}

// One failure with a long message, then success: the retry comes 10 s later.
TEST(ChainInit, RetriesAfterAFailure) {
  FakeChain chain;
  std::atomic<int> asked{0};
  const std::string longMessage(300, 'x');
  auto script = chain.script();
  ScriptedNode node([&](const std::string& method, const nlohmann::json& params) {
    if (method == "eth_chainId" && asked++ == 0) return rpcError(-32000, longMessage);
    return script(method, params);
  });
  useEndpoints({node.url()});
  takeLogs();

  std::atomic<bool> done{false};
  std::thread init([&] {
    chainInit();
    done = true;
  });
  std::string shown;
  for (int i = 0; i < 500 && shown.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shown = currentChainErr();
  }
  std::string full = "连不上 BNB Chain 节点：" + longMessage;
  EXPECT_EQ(shown, full.substr(0, 220) + "…");
  EXPECT_FALSE(done);
  init.join();

  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(currentChainErr(), "");
  auto logs = logsWithoutTime();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "连接 BNB Chain 失败：" + shown + "（10 秒后重试；国内网络可在同目录建 proxy.txt 写代理地址）");
  EXPECT_TRUE(logs[1].starts_with("已连接 BNB Chain：QuarryPit ")) << logs[1];
}

}  // namespace
