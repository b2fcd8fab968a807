#pragma once
// One local chain per test (devnet/up on its own port, devnet/down at the end), with the
// controls the tests need: raw requests, moving chain time, devnet/seed, and devnet/restart.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "chain/rpc.hpp"

namespace cairn::testing {

class DevnetChain {
 public:
  /// Starts a chain on 127.0.0.1:`port` with extra devnet/up options ("--feeBps 200" ...).
  DevnetChain(int port, const std::string& options);
  ~DevnetChain();
  DevnetChain(const DevnetChain&) = delete;
  DevnetChain& operator=(const DevnetChain&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] const std::string& url() const { return url_; }
  /// What devnet/up wrote about the chain.
  [[nodiscard]] const nlohmann::json& desc() const { return desc_; }

  /// A request straight to the chain; a node error comes back as the error.
  Result<nlohmann::json> ask(std::string_view method, const nlohmann::json& params) const;
  /// The latest block's time stamp.
  [[nodiscard]] std::uint64_t now() const;
  /// Mines a block at `timestamp` (later than the latest block).
  void mineAt(std::uint64_t timestamp) const;
  /// devnet/seed for the development account: "0-129", "3,5" ...; with `ready` time moves on
  /// to the claim time of the last epoch. Returns whether it succeeded.
  [[nodiscard]] bool seed(const std::string& epochs, bool ready) const;
  /// devnet/restart: stops the chain, which must have been started with "--state FILE", and
  /// starts it again from that file after `pauseSeconds`. Returns whether it answers again.
  [[nodiscard]] bool restart(int pauseSeconds);

 private:
  void readDescription();

  std::string out_;
  std::string url_;
  nlohmann::json desc_;
  bool started_ = false;
  std::unique_ptr<RpcClient> direct_;
};

}  // namespace cairn::testing
