// setupRPC: the endpoint list and the client, from the built-ins, rpc.txt,
// proxy.txt and CAIRN_RPC.

#include "chain/rpc_setup.hpp"

#include <optional>
#include <string>
#include <vector>

#include "app/messages_zh.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

const std::vector<std::string> builtinEndpoints = {
    "https://bsc-dataseed.bnbchain.org",  "https://bsc-dataseed1.bnbchain.org",
    "https://bsc-dataseed2.bnbchain.org", "https://bsc-dataseed3.bnbchain.org",
    "https://bsc-dataseed4.bnbchain.org", "https://bsc-rpc.publicnode.com",
};

/// The proxy named by proxy.txt, "http://" put in front when it has no scheme.
std::optional<std::string> proxyFromFile(const Files& files) {
  auto text = platform::readFile(files.path("proxy.txt"));
  if (!text) return std::nullopt;
  std::string proxy(trimSpace(*text));
  if (proxy.empty()) return std::nullopt;
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  if (!parsesAsUrl(proxy)) return std::nullopt;
  return proxy;
}

/// The lines of rpc.txt that begin with "http", trimmed, in file order.
std::vector<std::string> endpointsFromFile(const Files& files) {
  std::vector<std::string> found;
  auto text = platform::readFile(files.path("rpc.txt"));
  if (!text) return found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = trimSpace(rest.substr(0, end));
    if (line.starts_with("http")) found.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return found;
}

}  // namespace

RpcConfig setupRPC(const Files& files, Log& log) {
  RpcConfig config;
  config.proxy = proxyFromFile(files);
  if (config.proxy) log.logf(zh::usingProxy, *config.proxy);

  config.endpoints = builtinEndpoints;
  auto fromFile = endpointsFromFile(files);
  if (!fromFile.empty()) {
    log.logf(zh::usingRpcFile, fromFile.size());
    fromFile.insert(fromFile.end(), builtinEndpoints.begin(), builtinEndpoints.end());
    config.endpoints = std::move(fromFile);
  }

  if (auto only = platform::envVar("CAIRN_RPC"); only && !only->empty()) {
    config.endpoints = {*only};
    config.testMode = true;
  }
  return config;
}

}  // namespace cairn
