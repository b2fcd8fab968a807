#pragma once
// Broadcasting a signed transaction: the same bytes to every endpoint at once, each within its
// own time limit, so that one hanging, lying or forgetful node neither delays nor loses a send.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "base/thread_safety.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// The broadcasts of one lane. The requests still running when a broadcast returns go on in the
/// background, each within its own limit, so that a slow but honest node still gets the bytes.
class Broadcaster {
 public:
  explicit Broadcaster(RpcClient& rpc) : rpc_(rpc) {}
  /// Stops the requests still running (curl notices within about a second) and waits for them.
  ~Broadcaster();
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  /// Gives the raw transaction, whose hash is `hash`, to every endpoint at once. Success as soon
  /// as one node takes it: it answers with that very hash, or says it holds the transaction
  /// already; a null, a garbage answer or another hash is no taking. Otherwise, once every
  /// endpoint has answered or met its limit (or `stop` is requested): the first refusal in
  /// endpoint order that no other node would overcome (the nonce used, the funds short, the
  /// intrinsic gas), given a moment for a slower node to take the transaction after all; else
  /// the last endpoint's error.
  [[nodiscard]] Status broadcast(std::span<const std::uint8_t> raw, const std::string& hash,
                                 const std::stop_token& stop = {}) EXCLUDES(mu_);
  /// Gives the raw transaction to every endpoint again and returns at once: for a transaction
  /// whose fate the caller reads from the chain, not from the nodes' answers.
  void giveAgain(std::span<const std::uint8_t> raw, const std::string& hash) EXCLUDES(mu_);

 private:
  struct Round;
  /// Starts one request per endpoint; their answers go to the round returned.
  [[nodiscard]] std::shared_ptr<Round> launch(std::span<const std::uint8_t> raw, const std::string& hash)
      EXCLUDES(mu_);

  struct Request {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  RpcClient& rpc_;
  Mutex mu_;  // a leaf lock
  std::vector<Request> running_ GUARDED_BY(mu_);
};

}  // namespace cairn
