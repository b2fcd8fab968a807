#pragma once
// A JSON-RPC node of the tests' own on loopback: each test scripts its answers.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chain/rpc.hpp"
#include "test_room.hpp"

namespace httplib {
class Server;
}

namespace cairn::testing {

struct NodeReply {
  int status = 200;
  std::string body;
  bool truncated = false;  ///< announce the whole body but drop the connection half-way
  /// When above 0: `body`, this many `pad` bytes, then `tail`, announced whole and streamed in
  /// pieces, never held in memory at once.
  std::uint64_t padding = 0;
  char pad = ' ';
  std::string tail{};
};

/// A JSON-RPC result document.
NodeReply result(const nlohmann::json& value);
/// A JSON-RPC error document; `data` is left out when null.
NodeReply rpcError(long long code, const std::string& message, const nlohmann::json& data = nullptr);
/// Any body under any status.
NodeReply raw(int status, std::string body);
/// A body cut off after half its announced length.
NodeReply truncated(std::string body);
/// The answer of a node that takes the raw transaction of an "eth_sendRawTransaction": its hash.
NodeReply rawTaken(const nlohmann::json& params);
/// The hash of the raw transaction of an "eth_sendRawTransaction".
std::string rawHash(const nlohmann::json& params);
/// `head`, `padding` bytes of `pad`, then `tail`: an answer of any size, streamed.
NodeReply padded(std::string head, std::uint64_t padding, char pad, std::string tail);

struct NodeCall {
  std::string method;
  nlohmann::json params;
  std::string body;  ///< the request exactly as sent
};

class ScriptedNode {
 public:
  using Script = std::function<NodeReply(const std::string& method, const nlohmann::json& params)>;

  /// Listens on 127.0.0.1 at a free port and answers every request with the script.
  explicit ScriptedNode(Script script);
  ~ScriptedNode();
  ScriptedNode(const ScriptedNode&) = delete;
  ScriptedNode& operator=(const ScriptedNode&) = delete;

  [[nodiscard]] std::string url() const;
  [[nodiscard]] int port() const { return port_; }
  /// Every request received so far, oldest first.
  [[nodiscard]] std::vector<NodeCall> calls() const;
  /// How many requests of one method (all methods when empty) arrived.
  [[nodiscard]] std::size_t count(const std::string& method = "") const;
  /// Bytes of padded answers that connections took from us, in all.
  [[nodiscard]] std::uint64_t paddedBytesSent() const { return paddedSent_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<NodeCall> calls_;
  std::atomic<std::uint64_t> paddedSent_{0};
};

/// A configuration whose only endpoints are these URLs, in order (no files, no CAIRN_RPC).
RpcConfig endpointsConfig(const std::vector<std::string>& urls);

}  // namespace cairn::testing
