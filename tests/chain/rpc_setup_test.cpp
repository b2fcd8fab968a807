// setupRPC: rpc.txt, proxy.txt and CAIRN_RPC.

#include "chain/rpc_setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "chain/rpc.hpp"
#include "platform/platform.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// Checks how setupRPC turns the files of a base directory and an environment variable into an
// RpcConfig. Each test makes its own TestRoom, writes the files it needs, sets or clears CAIRN_RPC
// and only then calls setupRPC. The table tests inspect the returned configuration and the log,
// while others build an RpcClient from it and send a request to show that the endpoints and the
// proxy take effect. CAIRN_RPC belongs to the whole process, so a test that sets it clears it
// right after the set-up, or it would leak into the next one.
struct SetupCase {
  const char* name;
  std::optional<std::string> rpcTxt;
  std::optional<std::string> cairnRpc;
  std::vector<std::string> firstEndpoints;  // the list begins with these
  std::size_t listSize;
  bool test;
  std::vector<std::string> logs;
};

class SetupRPC : public ::testing::TestWithParam<SetupCase> {};

// Returns void because ASSERT_TRUE requires it. A failed write leaves only this helper; the
// calling test is marked as failed but runs on.
void writeIn(const std::string& dir, const char* name, const std::string& text) {
  ASSERT_TRUE(platform::writeFile(dir + "/" + name, text, 0644));
}

TEST_P(SetupRPC, BuildsTheEndpointList) {
  const auto& c = GetParam();
  TestRoom room(c.name);
  // An absent optional leaves the file unwritten or the variable unset, which is a different case
  // from an empty text.
  if (c.rpcTxt) writeIn(room.files.baseDir, "rpc.txt", *c.rpcTxt);
  if (c.cairnRpc)
    setenv("CAIRN_RPC", c.cairnRpc->c_str(), 1);
  else
    unsetenv("CAIRN_RPC");

  // The variable is cleared before the first ASSERT, since a failing one returns at once and would
  // leave it set.
  RpcConfig config = setupRPC(room.files, room.log);
  unsetenv("CAIRN_RPC");

  // Must come before the loop below, which indexes the list by the expected entries.
  ASSERT_EQ(config.endpoints.size(), c.listSize);
  for (std::size_t i = 0; i < c.firstEndpoints.size(); ++i)
    EXPECT_EQ(config.endpoints[i], c.firstEndpoints[i]);
  for (const auto& e : config.endpoints) EXPECT_FALSE(e.empty());
  EXPECT_EQ(config.testMode, c.test);
  EXPECT_FALSE(config.proxy);
  std::vector<std::string> logs;
  for (const auto& l : room.takeLogs()) logs.push_back(withoutTime(l));
  EXPECT_EQ(logs, c.logs);
}

// Two of the four lines count. The second loses its blanks and carriage return, the third is a
// comment, and the fourth has a scheme that is not taken.
const std::string mixedFile =
    "https://one.example/rpc\n   http://two.example:8545  \r\n# https://comment.example\nwss://ws.example\n";

// Six is the size of the built-in list. Lines from the file go in front of it, so two of them make
// 8. CAIRN_RPC replaces the whole list and turns test mode on, though the file is still read and
// logged. Its value is split at commas, with pieces trimmed and blank ones dropped; a value
// without a comma, or with nothing but blank pieces, is kept exactly as given. An empty value
// counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupRPC,
    ::testing::Values(SetupCase{"builtins", std::nullopt, std::nullopt, {}, 6, false, {}},
                      SetupCase{"file-lines",
                                mixedFile,
                                std::nullopt,
                                {"https://one.example/rpc", "http://two.example:8545"},
                                8,
                                false,
                                {fmt::format(zh::usingRpcFile, 2)}},
                      SetupCase{
                          "upper-case-scheme", "HTTPS://loud.example\n", std::nullopt, {}, 6, false, {}},
                      SetupCase{"no-usable-line", "# nothing here\n\n", std::nullopt, {}, 6, false, {}},
                      SetupCase{"env-only",
                                mixedFile,
                                "http://127.0.0.1:8545",
                                {"http://127.0.0.1:8545"},
                                1,
                                true,
                                {fmt::format(zh::usingRpcFile, 2)}},
                      SetupCase{"env-untrimmed", std::nullopt, " not-a-url ", {" not-a-url "}, 1, true, {}},
                      SetupCase{"env-list",
                                mixedFile,
                                "http://127.0.0.1:8545, http://127.0.0.1:8546",
                                {"http://127.0.0.1:8545", "http://127.0.0.1:8546"},
                                2,
                                true,
                                {fmt::format(zh::usingRpcFile, 2)}},
                      SetupCase{"env-list-empty-pieces", std::nullopt, ",a,,", {"a"}, 1, true, {}},
                      SetupCase{"env-list-blank-pieces", std::nullopt, " a ,\t, b,", {"a", "b"}, 2, true, {}},
                      SetupCase{"env-only-commas", std::nullopt, " , ,", {" , ,"}, 1, true, {}},
                      SetupCase{"env-empty", std::nullopt, "", {}, 6, false, {}}),
    CaseName());

// The endpoints of CAIRN_RPC are walked in turn: a closed port first, then a node that answers.
TEST(SetupRPC, EnvListFailsOverInOrder) {
  ScriptedNode node([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  TestRoom room("env-list-walk");
  // The temporary string may go away after this line because setenv copies its value.
  setenv("CAIRN_RPC", ("http://127.0.0.1:9/ , " + node.url()).c_str(), 1);
  RpcClient client(setupRPC(room.files, room.log));
  unsetenv("CAIRN_RPC");

  auto id = client.rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(*id, 56);
  EXPECT_EQ(node.count(), 1u);
}

TEST(SetupRPC, BuiltinsAreHttpsEndpoints) {
  TestRoom room("builtins-https");
  unsetenv("CAIRN_RPC");
  RpcConfig config = setupRPC(room.files, room.log);
  // Without this an empty list would pass the loop below unchecked.
  ASSERT_FALSE(config.endpoints.empty());
  for (const auto& e : config.endpoints) EXPECT_TRUE(e.starts_with("https://")) << e;
}

// The logged text is also the expected config.proxy; without one the file must be ignored
// silently.
struct ProxyCase {
  const char* name;
  std::string fileText;
  std::optional<std::string> logged;  // with {port} standing for the proxy node's port
};

class ProxyFile : public ::testing::TestWithParam<ProxyCase> {};

// The node's port is known only once it runs, after the table is built, so the cases carry a
// placeholder. Only the first one is replaced, and text without one is returned unchanged.
std::string withPort(std::string text, int port) {
  auto at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

TEST_P(ProxyFile, IsLoggedWhenItParses) {
  const auto& c = GetParam();
  // Here for its port alone: the test builds no client and sends no request.
  ScriptedNode proxy([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  TestRoom room(c.name);
  writeIn(room.files.baseDir, "proxy.txt", withPort(c.fileText, proxy.port()));
  unsetenv("CAIRN_RPC");
  RpcConfig config = setupRPC(room.files, room.log);
  auto logs = room.takeLogs();
  if (c.logged) {
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(withoutTime(logs[0]), fmt::format(zh::usingProxy, withPort(*c.logged, proxy.port())));
    EXPECT_EQ(config.proxy, withPort(*c.logged, proxy.port()));
  } else {
    EXPECT_TRUE(logs.empty());
    EXPECT_FALSE(config.proxy);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyFile,
    ::testing::Values(ProxyCase{"host-port", " 127.0.0.1:{port}\r\n", "http://127.0.0.1:{port}"},
                      ProxyCase{"with-scheme", "socks5h://127.0.0.1:{port}", "socks5h://127.0.0.1:{port}"},
                      ProxyCase{"blank", " \n\t", std::nullopt},
                      ProxyCase{"not-a-url", "http://bad host:{port}", std::nullopt}),
    CaseName());

// The endpoint is a closed loopback port; only the proxy can reply.
TEST(ProxyFile, CarriesEveryRequest) {
  // Plays the proxy by answering the request itself instead of passing it on. A loopback endpoint
  // is not exempt from the proxy, or this call would meet the closed port and fail.
  ScriptedNode proxy([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  TestRoom room("proxy-carries");
  writeIn(room.files.baseDir, "proxy.txt", "127.0.0.1:" + std::to_string(proxy.port()));
  setenv("CAIRN_RPC", "http://127.0.0.1:9/", 1);
  RpcClient client(setupRPC(room.files, room.log));
  unsetenv("CAIRN_RPC");

  auto id = client.rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(*id, 56);
  EXPECT_EQ(proxy.count("eth_chainId"), 1u);
}

// The reverse set-up: the endpoint is alive and the proxy text is unusable. The request arrives
// only if that text is dropped rather than handed to the HTTP client.
TEST(ProxyFile, UnparsableTextLeavesRequestsDirect) {
  ScriptedNode node([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  TestRoom room("proxy-ignored");
  writeIn(room.files.baseDir, "proxy.txt", "http://bad host:1");
  setenv("CAIRN_RPC", node.url().c_str(), 1);
  RpcClient client(setupRPC(room.files, room.log));
  unsetenv("CAIRN_RPC");

  auto id = client.rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(node.count(), 1u);
}

}  // namespace
