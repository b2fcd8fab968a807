// setupRPC: rpc.txt, proxy.txt and CAIRN_RPC.

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "case_name.hpp"

#include "app/state.hpp"
#include "chain/chain.hpp"
#include "platform/platform.hpp"
#include "scripted_node.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

struct setupCase {
  const char* name;
  std::optional<std::string> rpcTxt;
  std::optional<std::string> cairnRpc;
  std::vector<std::string> firstEndpoints;  // the list begins with these
  std::size_t listSize;
  bool test;
  std::vector<std::string> logs;
};

class SetupRPC : public ::testing::TestWithParam<setupCase> {};

void writeIn(const std::string& dir, const char* name, const std::string& text) {
  ASSERT_TRUE(platform::writeFile(dir + "/" + name, text, 0644));
}

TEST_P(SetupRPC, BuildsTheEndpointList) {
  const auto& c = GetParam();
  baseDir = freshDir(c.name);
  if (c.rpcTxt) writeIn(baseDir, "rpc.txt", *c.rpcTxt);
  if (c.cairnRpc) setenv("CAIRN_RPC", c.cairnRpc->c_str(), 1);
  else unsetenv("CAIRN_RPC");
  takeLogs();

  setupRPC();
  unsetenv("CAIRN_RPC");

  ASSERT_EQ(rpcEndpoints.size(), c.listSize);
  for (std::size_t i = 0; i < c.firstEndpoints.size(); ++i) EXPECT_EQ(rpcEndpoints[i], c.firstEndpoints[i]);
  for (const auto& e : rpcEndpoints) EXPECT_FALSE(e.empty());
  EXPECT_EQ(testMode, c.test);
  std::vector<std::string> logs;
  for (const auto& l : takeLogs()) logs.push_back(withoutTime(l));
  EXPECT_EQ(logs, c.logs);
}

const std::string mixedFile =
    "https://one.example/rpc\n   http://two.example:8545  \r\n# https://comment.example\nwss://ws.example\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupRPC,
    ::testing::Values(
        setupCase{"builtins", std::nullopt, std::nullopt, {}, 6, false, {}},
        setupCase{"file-lines",
                  mixedFile,
                  std::nullopt,
                  {"https://one.example/rpc", "http://two.example:8545"},
                  8,
                  false,
                  {"使用 rpc.txt 里的节点（2 个）"}},
        setupCase{"upper-case-scheme", "HTTPS://loud.example\n", std::nullopt, {}, 6, false, {}},
        setupCase{"no-usable-line", "# nothing here\n\n", std::nullopt, {}, 6, false, {}},
        setupCase{"env-only", mixedFile, "http://127.0.0.1:8545", {"http://127.0.0.1:8545"}, 1, true,
                  {"使用 rpc.txt 里的节点（2 个）"}},
        setupCase{"env-untrimmed", std::nullopt, " not-a-url ", {" not-a-url "}, 1, true, {}},
        setupCase{"env-empty", std::nullopt, "", {}, 6, false, {}}),
    caseName());

TEST(SetupRPC, BuiltinsAreHttpsEndpoints) {
  useEndpoints({});
  baseDir = freshDir("builtins-https");
  setupRPC();
  for (const auto& e : rpcEndpoints) EXPECT_TRUE(e.starts_with("https://")) << e;
}

struct proxyCase {
  const char* name;
  std::string fileText;
  std::optional<std::string> logged;  // with {port} standing for the proxy node's port
};

class ProxyFile : public ::testing::TestWithParam<proxyCase> {};

std::string withPort(std::string text, int port) {
  auto at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

TEST_P(ProxyFile, IsLoggedWhenItParses) {
  const auto& c = GetParam();
  ScriptedNode proxy([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  baseDir = freshDir(c.name);
  writeIn(baseDir, "proxy.txt", withPort(c.fileText, proxy.port()));
  unsetenv("CAIRN_RPC");
  takeLogs();
  setupRPC();
  auto logs = takeLogs();
  if (c.logged) {
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(withoutTime(logs[0]), "使用代理 " + withPort(*c.logged, proxy.port()));
  } else {
    EXPECT_TRUE(logs.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyFile,
    ::testing::Values(proxyCase{"host-port", " 127.0.0.1:{port}\r\n", "http://127.0.0.1:{port}"},
                      proxyCase{"with-scheme", "socks5h://127.0.0.1:{port}", "socks5h://127.0.0.1:{port}"},
                      proxyCase{"blank", " \n\t", std::nullopt},
                      proxyCase{"not-a-url", "http://bad host:{port}", std::nullopt}),
    caseName());

// The endpoint is a closed loopback port; only the proxy can reply.
TEST(ProxyFile, CarriesEveryRequest) {
  ScriptedNode proxy([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  baseDir = freshDir("proxy-carries");
  writeIn(baseDir, "proxy.txt", "127.0.0.1:" + std::to_string(proxy.port()));
  setenv("CAIRN_RPC", "http://127.0.0.1:9/", 1);
  setupRPC();
  unsetenv("CAIRN_RPC");

  auto id = rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(*id, 56);
  EXPECT_EQ(proxy.count("eth_chainId"), 1u);
}

TEST(ProxyFile, UnparsableTextLeavesRequestsDirect) {
  ScriptedNode node([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  baseDir = freshDir("proxy-ignored");
  writeIn(baseDir, "proxy.txt", "http://bad host:1");
  setenv("CAIRN_RPC", node.url().c_str(), 1);
  setupRPC();
  unsetenv("CAIRN_RPC");

  auto id = rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(node.count(), 1u);
}

}  // namespace
