#pragma once
// Helpers shared by the transaction tests: the published vectors, the
// independent decoder, and a scripted JSON-RPC node on loopback.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chain/chain.hpp"

namespace httplib {
class Server;
}

namespace cairn {

/// A file of the published reference vectors, parsed.
[[nodiscard]] nlohmann::json readReference(const std::string& name);

/// The well-known development account: its key and its checksum address, as published.
[[nodiscard]] std::string devKeyHex();
[[nodiscard]] std::string devAddress();

/// Decodes raw transactions ("0x..." texts) with ethers; one JSON object per transaction.
[[nodiscard]] std::vector<nlohmann::json> decodeWithEthers(const std::vector<std::string>& raws);

/// The text in lower case (addresses as the chain reports them).
[[nodiscard]] std::string lower(std::string text);

/// Items of an RLP list of byte strings, decoded independently of the encoder
/// (enough for a legacy transaction).
[[nodiscard]] std::vector<Bytes> decodeFlatList(const Bytes& raw);

/// The nonce of a raw transaction given as "0x" and hexadecimal.
[[nodiscard]] std::uint64_t rawNonce(const std::string& rawHex);

/// A JSON-RPC node on 127.0.0.1 whose answers a test scripts. The handler gets the
/// method and parameters and returns the response members ("result" or "error").
class ScriptedNode {
 public:
  using Handler = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;

  ScriptedNode(int port, Handler handler);
  ~ScriptedNode();
  ScriptedNode(const ScriptedNode&) = delete;
  ScriptedNode& operator=(const ScriptedNode&) = delete;

  [[nodiscard]] std::string url() const { return url_; }
  /// The methods asked so far, in order.
  [[nodiscard]] std::vector<std::string> calls();
  [[nodiscard]] std::size_t count(const std::string& method);
  /// The parameters of every request of a method so far, in order.
  [[nodiscard]] std::vector<nlohmann::json> paramsOf(const std::string& method);

 private:
  std::string url_;
  Handler handler_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::mutex mu_;  // guards calls_ and serialises the handler
  std::vector<std::pair<std::string, nlohmann::json>> calls_;
};

/// The nonces of the raw transactions a node was given.
[[nodiscard]] std::vector<std::uint64_t> sentNonces(ScriptedNode& node);
/// The hash texts of the raw transactions a node was given.
[[nodiscard]] std::vector<std::string> sentHashes(ScriptedNode& node);

/// A node error answer.
[[nodiscard]] nlohmann::json nodeError(std::int64_t code, const std::string& message);

}  // namespace cairn
