/*
 * Plays a JSON-RPC node on a loopback port, with a script function deciding what each POST gets
 * back. The handler parses the request, records it under mu_, runs the script on its method and
 * params, and sends the reply whole, padded to a large size, or cut off halfway. The free
 * functions at the top build those replies for scripts to return. The server listens on a thread
 * of its own from the constructor to the destructor, so the script runs on the server's threads,
 * not the test's.
 */
#include "scripted_node.hpp"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "base/keccak.hpp"
#include "chain/rpc.hpp"

namespace cairn::testing {

// The id is 1 whatever id the request carried.
NodeReply result(const nlohmann::json& value) {
  return {200, nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", value}}.dump()};
}

// An RPC error still travels with HTTP status 200; null data leaves the "data" member out
// altogether.
NodeReply rpcError(long long code, const std::string& message, const nlohmann::json& data) {
  nlohmann::json err = {{"code", code}, {"message", message}};
  if (!data.is_null()) err["data"] = data;
  return {200, nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", err}}.dump()};
}

NodeReply raw(int status, std::string body) {
  return {status, std::move(body)};
}

NodeReply truncated(std::string body) {
  return {200, std::move(body), true};
}

// Hashes the decoded bytes of the first parameter, not its hex text. Hex that does not parse gives
// an empty string, and a missing first parameter throws.
std::string rawHash(const nlohmann::json& params) {
  const auto raw = parseHex(params.at(0).get<std::string>());
  return raw ? "0x" + toHex(keccak(*raw)) : std::string();
}

NodeReply rawTaken(const nlohmann::json& params) {
  return result(rawHash(params));
}

// The handler takes its padded path only for a padding above 0; the tail is sent on that path
// alone.
NodeReply padded(std::string head, std::uint64_t padding, char pad, std::string tail) {
  return {200, std::move(head), false, padding, pad, std::move(tail)};
}

namespace {

/// Up to `most` bytes of the padded answer from `offset` on.
std::string paddedPiece(const NodeReply& reply, std::uint64_t offset, std::size_t most) {
  // The answer is body, padding, tail laid end to end, and each round copies from the region that
  // holds offset. With a body of 3, padding of 10 and tail of 2, asking for 6 bytes from offset 2
  // takes 1 body byte, then 5 pad bytes. From offset 15 on, the piece is empty.
  std::string piece;
  const std::uint64_t padEnd = reply.body.size() + reply.padding;
  const std::uint64_t end = padEnd + reply.tail.size();
  while (piece.size() < most && offset < end) {
    const std::size_t before = piece.size();
    const std::size_t room = most - before;
    if (offset < reply.body.size())
      piece.append(reply.body, offset, room);
    else if (offset < padEnd)
      piece.append(static_cast<std::size_t>(std::min<std::uint64_t>(room, padEnd - offset)), reply.pad);
    else
      piece.append(reply.tail, offset - padEnd, room);
    // Moves on by what was really appended, since append stops at the end of its source string.
    offset += piece.size() - before;
  }
  return piece;
}

}  // namespace

ScriptedNode::ScriptedNode(Script script) : server_(std::make_unique<httplib::Server>()) {
  // One request per connection: a kept-alive connection would hold up stop().
  server_->set_keep_alive_max_count(1);
  // ".*" also catches the absolute URLs a client sends when this node plays its proxy.
  server_->Post(".*", [this, script](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, a body that is not JSON gives a value that is no object, so it is
    // recorded with an empty method and null params.
    auto doc = nlohmann::json::parse(req.body, nullptr, false);
    std::string method = doc.is_object() && doc.contains("method") ? doc["method"].get<std::string>() : "";
    nlohmann::json params = doc.is_object() && doc.contains("params") ? doc["params"] : nlohmann::json();
    {
      // The lock ends before the script runs, so a script may itself ask for calls() or count(),
      // and finds the current call included.
      std::lock_guard lock(mu_);
      calls_.push_back({method, params, req.body});
    }
    NodeReply reply = script(method, params);
    res.status = reply.status;
    if (reply.padding > 0) {
      const std::uint64_t size = reply.body.size() + reply.padding + reply.tail.size();
      // The provider runs after this handler has returned, hence its own copy of the reply. Pieces
      // are made on demand, so the padding is never held in memory as a whole.
      res.set_content_provider(
          size, "application/json", [this, reply](size_t offset, size_t length, httplib::DataSink& sink) {
            const std::string piece =
                paddedPiece(reply, offset, std::min<size_t>(length, std::size_t{64} << 10));
            // A failed write ends the answer, and its piece is not added to paddedSent_.
            if (!sink.write(piece.data(), piece.size())) return false;
            paddedSent_ += piece.size();
            return true;
          });
      return;
    }
    if (!reply.truncated) {
      res.set_content(reply.body, "application/json");
      return;
    }
    // httplib's provider with a length asserts a length above 0; the one without sends what the
    // library makes of a length of 0: no Content-Length, and the connection closed at once.
    if (reply.body.empty()) {
      res.set_content_provider("application/json", [](size_t, httplib::DataSink&) { return false; });
      return;
    }
    // Shared ownership keeps the text alive for the provider, which outlasts this handler.
    auto body = std::make_shared<std::string>(reply.body);
    res.set_content_provider(body->size(), "application/json",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               // Half of a body under 2 bytes is nothing: writing nothing and going
                               // on would have the server ask again for ever, so close at once.
                               if (offset > 0 || body->size() < 2) return false;
                               // The full length was announced, but a body of 10 bytes sends 5.
                               // The next call comes with offset 5 and returns false, which closes
                               // the connection early.
                               sink.write(body->data(), body->size() / 2);
                               return true;
                             });
  });
  // Binding before the thread starts means port_ is settled by the time anyone can call url().
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedNode::~ScriptedNode() {
  // stop() makes the listening call return; without it the join would wait for ever. The join must
  // come before the members the handler uses are destroyed.
  server_->stop();
  thread_.join();
}

std::string ScriptedNode::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<NodeCall> ScriptedNode::calls() const {
  // The caller gets a copy made under the lock, as requests may still be arriving.
  std::lock_guard lock(mu_);
  return calls_;
}

std::size_t ScriptedNode::count(const std::string& method) const {
  std::lock_guard lock(mu_);
  // An empty method name counts every call.
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const NodeCall& c) { return method.empty() || c.method == method; }));
}

RpcConfig endpointsConfig(const std::vector<std::string>& urls) {
  RpcConfig config;
  config.endpoints = urls;
  return config;
}

}  // namespace cairn::testing
