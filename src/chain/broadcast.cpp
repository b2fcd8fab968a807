// Broadcasting a signed transaction to every endpoint at once.

#include "chain/broadcast.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"
#include "chain/rpc_errors.hpp"

namespace cairn {

using namespace std::chrono_literals;

namespace {

// After a refusal that no other node would overcome, a slower node may still take the
// transaction: a lying node answers at once, an honest one may need a round trip across the world.
constexpr auto refusalSettle = 2s;

/// A node takes the transaction only by naming it: its answer is the transaction's own hash.
Status takenBy(const Result<std::string>& answer, const std::string& hash) {
  if (!answer) {
    if (answer.error().kind == NodeRefusal::alreadyKnown) return {};
    return std::unexpected(answer.error());
  }
  auto doc = nlohmann::json::parse(*answer, nullptr, false);
  if (doc.is_string() && equalsIgnoreCase(doc.get_ref<const std::string&>(), hash)) return {};
  return fail(zh::broadcastNotTaken, RpcFailure::badAnswer);
}

/// A refusal that no other node would answer differently.
bool finalRefusal(const Error& e) {
  return e.kind == NodeRefusal::insufficientFunds || e.kind == NodeRefusal::nonceTooLow ||
         e.kind == NodeRefusal::intrinsicGasTooLow;
}

/// The outcome of a round no node took: its first final refusal, else the last endpoint's error.
Error verdict(const std::vector<std::optional<Status>>& outcomes) {
  const std::optional<Status>* last = nullptr;
  for (const auto& o : outcomes) {
    if (!o) continue;
    if (finalRefusal(o->error())) return o->error();
    last = &o;
  }
  return last ? (*last)->error() : Error{std::string(zh::noNodeAvailable), RpcFailure::transport};
}

}  // namespace

/// What the endpoints of one broadcast answered, in endpoint order; shared with its requests,
/// which may outlive the broadcast.
struct Broadcaster::Round {
  explicit Round(std::size_t endpoints) : outcomes(endpoints) {}
  Mutex mu;
  std::condition_variable_any cv;
  std::vector<std::optional<Status>> outcomes GUARDED_BY(mu);
  bool taken GUARDED_BY(mu) = false;
};

Broadcaster::~Broadcaster() {
  MutexLock lock(mu_);
  for (auto& r : running_) r.thread.request_stop();
  running_.clear();  // joins each
}

std::shared_ptr<Broadcaster::Round> Broadcaster::launch(std::span<const std::uint8_t> raw,
                                                        const std::string& hash) {
  const auto& endpoints = rpc_.endpoints();
  auto round = std::make_shared<Round>(endpoints.size());
  const nlohmann::json params = nlohmann::json::array({"0x" + toHex(raw)});
  {
    MutexLock lock(mu_);
    std::erase_if(running_, [](const Request& r) { return r.done->load(); });
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      running_.push_back({std::jthread([this, round, done, params, hash, i,
                                        &url = endpoints[i]](const std::stop_token& quit) {
                            Status outcome =
                                takenBy(rpc_.rpcOnce(url, "eth_sendRawTransaction", params, quit), hash);
                            {
                              MutexLock held(round->mu);
                              round->taken = round->taken || outcome.has_value();
                              round->outcomes[i] = std::move(outcome);
                            }
                            round->cv.notify_all();
                            done->store(true);
                          }),
                          done});
    }
  }
  return round;
}

void Broadcaster::giveAgain(std::span<const std::uint8_t> raw, const std::string& hash) {
  (void)launch(raw, hash);
}

Status Broadcaster::broadcast(std::span<const std::uint8_t> raw, const std::string& hash,
                              const std::stop_token& stop) {
  const auto round = launch(raw, hash);
  MutexLock lock(round->mu);
  auto allAnswered = [&]() REQUIRES(round->mu) {
    return std::ranges::all_of(round->outcomes, [](const auto& o) { return o.has_value(); });
  };
  auto anyFinal = [&]() REQUIRES(round->mu) {
    return std::ranges::any_of(round->outcomes, [](const auto& o) { return o && finalRefusal(o->error()); });
  };
  round->cv.wait(lock, stop,
                 [&]() REQUIRES(round->mu) { return round->taken || allAnswered() || anyFinal(); });
  if (!round->taken && !allAnswered() && anyFinal())
    round->cv.wait_for(lock, stop, refusalSettle,
                       [&]() REQUIRES(round->mu) { return round->taken || allAnswered(); });
  if (round->taken) return {};
  return std::unexpected(verdict(round->outcomes));
}

}  // namespace cairn
