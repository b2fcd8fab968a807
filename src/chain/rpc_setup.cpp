// setupRPC: the endpoint list and the client, from the built-ins, rpc.txt,
// proxy.txt and CAIRN_RPC.

#include <optional>
#include <string>
#include <vector>

#include "app/files.hpp"
#include "app/log.hpp"
#include "app/state.hpp"
#include "chain/chain.hpp"
#include "chain/http_client.hpp"
#include "chain/rpc_internal.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

const std::vector<std::string> builtinEndpoints = {
    "https://bsc-dataseed.bnbchain.org",  "https://bsc-dataseed1.bnbchain.org",
    "https://bsc-dataseed2.bnbchain.org", "https://bsc-dataseed3.bnbchain.org",
    "https://bsc-dataseed4.bnbchain.org", "https://bsc-rpc.publicnode.com",
};

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

/// The proxy named by proxy.txt, "http://" put in front when it has no scheme.
std::optional<std::string> proxyFromFile() {
  auto text = platform::readFile(inBaseDir("proxy.txt"));
  if (!text) return std::nullopt;
  std::string proxy(trim(*text));
  if (proxy.empty()) return std::nullopt;
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  if (!parsesAsUrl(proxy)) return std::nullopt;
  return proxy;
}

/// The lines of rpc.txt that begin with "http", trimmed, in file order.
std::vector<std::string> endpointsFromFile() {
  std::vector<std::string> found;
  auto text = platform::readFile(inBaseDir("rpc.txt"));
  if (!text) return found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = trim(rest.substr(0, end));
    if (line.starts_with("http")) found.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return found;
}

}  // namespace

void setupRPC() {
  auto proxy = proxyFromFile();
  if (proxy) logf("使用代理 %s", *proxy);
  setupHttpClient(proxy);

  rpcEndpoints = builtinEndpoints;
  auto fromFile = endpointsFromFile();
  if (!fromFile.empty()) {
    logf("使用 rpc.txt 里的节点（%d 个）", fromFile.size());
    fromFile.insert(fromFile.end(), builtinEndpoints.begin(), builtinEndpoints.end());
    rpcEndpoints = std::move(fromFile);
  }

  testMode = false;
  if (auto only = platform::envVar("CAIRN_RPC"); only && !only->empty()) {
    rpcEndpoints = {*only};
    testMode = true;
  }
  resetRpcCursor();
}

}  // namespace cairn
