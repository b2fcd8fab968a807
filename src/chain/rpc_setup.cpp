// setupRPC: the endpoint list and the client, from the built-ins, rpc.txt,
// proxy.txt and CAIRN_RPC.

#include "chain/rpc_setup.hpp"

#include <optional>
#include <string>
#include <string_view>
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

/// The text of the user's file NAME, whichever way Windows saved it; none when there is no such
/// file, or, logged, when its bytes are no text.
std::optional<std::string> userFile(const Files& files, std::string_view name, Log& log) {
  auto bytes = platform::readFile(files.path(name));
  if (!bytes) return std::nullopt;
  auto text = decodeUserText(*bytes);
  if (!text) log.logf(zh::userFileNotText, name);
  return text;
}

/// The proxy named by proxy.txt, "http://" put in front when it has no scheme.
std::optional<std::string> proxyFromFile(const Files& files, Log& log) {
  auto text = userFile(files, "proxy.txt", log);
  if (!text) return std::nullopt;
  std::string proxy(trimSpace(*text));
  if (proxy.empty()) return std::nullopt;
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  if (!parsesAsUrl(proxy)) return std::nullopt;
  return proxy;
}

/// The pieces of the text between separators, each trimmed, in order.
std::vector<std::string_view> trimmedPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    auto end = text.find(separator);
    pieces.push_back(trimSpace(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return pieces;
}

/// The lines of rpc.txt that begin with "http", trimmed, in file order.
std::vector<std::string> endpointsFromFile(const Files& files, Log& log) {
  std::vector<std::string> found;
  auto text = userFile(files, "rpc.txt", log);
  if (!text) return found;
  for (auto line : trimmedPieces(*text, '\n'))
    if (line.starts_with("http")) found.emplace_back(line);
  return found;
}

/// CAIRN_RPC's endpoints. A value with a comma is a list: each piece trimmed, empty pieces
/// dropped, in order. A value without one is the endpoint exactly as given, and so is a value of
/// nothing but commas and blanks, so that a set CAIRN_RPC never falls back to the public nodes.
std::vector<std::string> endpointsFromEnv(const std::string& value) {
  if (value.find(',') == std::string::npos) return {value};
  std::vector<std::string> found;
  for (auto piece : trimmedPieces(value, ','))
    if (!piece.empty()) found.emplace_back(piece);
  if (found.empty()) found.push_back(value);
  return found;
}

}  // namespace

RpcConfig setupRPC(const Files& files, Log& log) {
  RpcConfig config;
  config.proxy = proxyFromFile(files, log);
  if (config.proxy) log.logf(zh::usingProxy, *config.proxy);

  config.endpoints = builtinEndpoints;
  auto fromFile = endpointsFromFile(files, log);
  if (!fromFile.empty()) {
    log.logf(zh::usingRpcFile, fromFile.size());
    fromFile.insert(fromFile.end(), builtinEndpoints.begin(), builtinEndpoints.end());
    config.endpoints = std::move(fromFile);
  }

  if (auto only = platform::envVar("CAIRN_RPC"); only && !only->empty()) {
    config.endpoints = endpointsFromEnv(*only);
    config.testMode = true;
  }
  return config;
}

}  // namespace cairn
