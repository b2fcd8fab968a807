#pragma once
// A console on a free loopback port with the program behind it, as makeProgram assembles it: a
// fresh folder, a node that never answers, hand-made mining figures, and a client that sends any
// request.

#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "cairnrig/program.hpp"
#include "program_run.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"

namespace cairn::testing {

struct ConsoleRig {
  ConsoleRig() {
    env.figures = [this](std::optional<std::uint64_t>) { return figures; };
    if (server->bind()) {
      serving = std::thread([this] { server->run(); });
      while (!server->running()) std::this_thread::yield();
    }
  }
  ~ConsoleRig() {
    server->stop();
    if (serving.joinable()) serving.join();
  }

  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

  /// One request on a connection of its own; the headers are sent as given (a "Host" among them
  /// replaces the client's own).
  httplib::Result request(const std::string& method, const std::string& path,
                          const std::multimap<std::string, std::string>& headers,
                          const std::string& body = "") {
    httplib::Client client("127.0.0.1", server->port());
    httplib::Request req;
    req.method = method;
    req.path = path;
    for (const auto& [k, v] : headers) req.headers.emplace(k, v);
    if (!body.empty() || method == "POST") req.body = body;
    if (!req.has_header("Host")) req.headers.emplace("Host", host());
    return client.send(req);
  }
  /// A POST as the page sends it.
  httplib::Result post(const std::string& path, const std::string& body = "{}") {
    return request("POST", path, {{"X-LS", "1"}, {"Origin", "http://" + host()}}, body);
  }

  TestRoom room{"console"};
  /// The program as makeProgram assembles it; the mining figures are the test's own.
  std::unique_ptr<Program> program =
      makeProgram({.files = room.files, .log = room.log, .rpc = endpointsConfig({closedLoopbackRpc})});
  Session& session = program->session;
  RpcClient& rpc = program->rpc;
  Sender& sender = program->sender;
  SettingsStore& settings = program->settings;
  KeyStore& keys = program->keys;
  MiningState& mining = program->mining;
  RewardState& rewards = program->rewards;
  BoundChain& chain = program->boundChain;
  WakeSignal& gasWake = program->gasWake;
  WakeSignal& rewardWake = program->rewardWake;
  MiningFigures figures;
  ConsoleEnv& env = program->console;
  ConsoleServer* server = &program->server;
  std::thread serving;
};

}  // namespace cairn::testing
