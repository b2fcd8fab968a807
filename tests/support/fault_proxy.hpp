#pragma once
// A JSON-RPC proxy of the tests' own on loopback. It stands between the program
// and a node (the local chain of devnet/up, or a scripted node), forwards what it
// is not told otherwise, and injects the faults a test scripts per method and per
// call count: a dropped connection, an HTTP error, garbage, a null or empty result, a stall,
// a swallowed answer, a stale pending count, two answers in swapped order, a broadcast answered
// as taken but never passed on, and a test's own act on the node between its answer and the
// client's.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace cairn::testing {

/// How the proxy answers one request.
enum class FaultKind {
  pass,    ///< the node's own answer
  drop,    ///< the connection closes without a byte of answer
  status,  ///< an HTTP status with a body of the fault's choice
  result,  ///< a JSON-RPC answer with a result of the fault's choice (null, "", "0x")
  count,   ///< a JSON-RPC answer whose result is a quantity (a stale pending count)
  hold,    ///< the node's answer, held back until a later request has been answered
  txHash,  ///< a JSON-RPC answer whose result is the hash of the raw transaction sent
  acted,   ///< the node's answer, passed on once the test has acted on the node
};

/// One scripted fault; build it with the functions below.
struct Fault {
  FaultKind kind = FaultKind::pass;
  bool forward = true;                 ///< the request reaches the node, whatever the client is answered
  std::chrono::milliseconds delay{0};  ///< the answer waits this long (for `hold`: at most this long);
                                       ///< the proxy's stop cuts the wait short with a dropped connection
  int status = 200;                    ///< `status`
  std::string body{};                  ///< `status`
  std::string contentType{};           ///< `status`
  std::uint64_t value = 0;             ///< `count`: the quantity, or when forwarded how far below the node's
  nlohmann::json result{};             ///< `result`
  /// `acted`: runs with the request's parameters and the node's answer before the client has it.
  std::function<void(const nlohmann::json& params, const std::string& nodeAnswer)> act{};
};

/// Forwards and answers with the node's answer.
[[nodiscard]] Fault passThrough();
/// Closes the connection without an answer; nothing reaches the node.
[[nodiscard]] Fault dropConnection();
/// Answers the status (429, 500, 502, 503 ...) with a short text body; nothing reaches the node.
[[nodiscard]] Fault httpStatus(int status);
/// Answers 200 with a body that is not JSON (a gateway's HTML page by default); nothing reaches the node.
[[nodiscard]] Fault garbage(std::string body = "<html><body><h1>502 Bad Gateway</h1></body></html>");
/// Answers {"jsonrpc":"2.0","id":<the request's>,"result":<value>}; nothing reaches the node.
[[nodiscard]] Fault fixedResult(nlohmann::json value);
/// fixedResult(null).
[[nodiscard]] Fault nullResult();
/// Says nothing for `d` (past the client's limits), then closes without an answer; nothing reaches the node.
[[nodiscard]] Fault stall(std::chrono::milliseconds d);
/// Forwards (the node accepts a raw transaction), then closes without an answer.
[[nodiscard]] Fault swallowAnswer();
/// Forwards at once and answers the node's answer after `d`: a node that accepted but answers late.
[[nodiscard]] Fault lateAnswer(std::chrono::milliseconds d);
/// Forwards and answers the node's quantity less `behind` (not below 0): a node that lags behind.
[[nodiscard]] Fault staleCount(std::uint64_t behind);
/// Answers the quantity `value` without asking the node.
[[nodiscard]] Fault fixedCount(std::uint64_t value);
/// Forwards, and holds the node's answer until the answer of a request that came in later has
/// left the proxy, or `bound` has passed: two answers in swapped order.
[[nodiscard]] Fault holdAnswer(std::chrono::milliseconds bound);
/// Answers a raw transaction (the first parameter) with its hash, as a node that took it does,
/// and forwards nothing: a node that swallows broadcasts.
[[nodiscard]] Fault swallowBroadcast();
/// Forwards, then runs `act` with the request's parameters and the node's answer before passing
/// that answer on: the client
/// learns what the node said only after the test changed the node (dropped from its pool the
/// transaction it had just taken, say).
[[nodiscard]] Fault actOnNode(
    std::function<void(const nlohmann::json& params, const std::string& nodeAnswer)> act);

/// One request the proxy saw. A batch gives one entry per element, all passed through.
struct ProxyCall {
  std::string method;     ///< "" when the body is no JSON-RPC request
  nlohmann::json params;  ///< null when absent
  nlohmann::json id;      ///< null when absent
  std::string body;       ///< the request exactly as received
  std::size_t nth = 0;    ///< 1 for the first request of this method since the proxy started
  FaultKind met = FaultKind::pass;
  bool forwarded = false;    ///< the request reached the node
  std::size_t answered = 0;  ///< the order in which the proxy answered (1 first); 0 for none
  std::chrono::steady_clock::time_point at{};  ///< when the request arrived
  /// The body the client was answered, when it is short (a hash, a null, a node's error), else
  /// empty: a long-running test keeps every call.
  std::string shortAnswer{};
};

class FaultProxy {
 public:
  /// Listens on 127.0.0.1 at a free port and forwards to `upstream`, a URL "http://127.0.0.1:PORT/PATH"
  /// (PATH optional). Passes everything through until a fault is scripted.
  explicit FaultProxy(std::string upstream);
  /// Stops: stalled and held answers end at once with a dropped connection.
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  [[nodiscard]] std::string url() const;
  [[nodiscard]] int port() const { return port_; }

  /// Requests number `nth` to `nth + times - 1` of `method` (counted from the proxy's start, 1-based)
  /// meet the fault; method "" counts every request whatever its method.
  void on(const std::string& method, std::size_t nth, Fault f, std::size_t times = 1);
  /// Every request of `method` ("" for every request) meets the fault from now on.
  void always(const std::string& method, Fault f);
  /// Drops every scripted fault: everything passes through again.
  void clearFaults();

  /// Every request seen so far, oldest first.
  [[nodiscard]] std::vector<ProxyCall> calls() const;
  /// The requests from the `first`-th on (0-based), oldest first: a watcher of a long run reads
  /// only what is new.
  [[nodiscard]] std::vector<ProxyCall> callsFrom(std::size_t first) const;
  /// How many requests of one method (all methods when empty) arrived.
  [[nodiscard]] std::size_t count(const std::string& method = "") const;

 private:
  struct Rule {
    std::string method;
    std::size_t first;
    std::size_t last;
    Fault f;
  };
  struct NodeAnswer {
    int status = 0;  ///< 0 when the node could not be reached
    std::string body;
    std::string contentType;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  void handleBatch(const httplib::Request& req, httplib::Response& res, const nlohmann::json& batch);
  [[nodiscard]] NodeAnswer forward(const std::string& body) const;
  /// Waits out the fault's delay or hold; false when the proxy stops meanwhile.
  [[nodiscard]] bool waitToAnswer(std::size_t seq, const Fault& f);
  /// Notes the order of the answer to the calls from `callIndex` on (`elements` of a batch)
  /// and sets it; once it has left, earlier held answers go.
  void answer(httplib::Response& res, std::size_t callIndex, int status, std::string body,
              const std::string& contentType, std::size_t elements = 1);
  void releaseHeldBefore(std::size_t callIndex);

  std::string upstreamHost_;
  int upstreamPort_ = 0;
  std::string upstreamPath_;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable wake_;                  // a stop, or a held answer released
  bool stopping_ = false;                         // guarded by mu_
  std::vector<Rule> rules_;                       // guarded by mu_; the latest matching rule wins
  std::vector<ProxyCall> calls_;                  // guarded by mu_
  std::map<std::string, std::size_t> perMethod_;  // guarded by mu_
  std::map<std::size_t, bool> held_;              // guarded by mu_; call index -> released
  std::size_t answeredCount_ = 0;                 // guarded by mu_
};

}  // namespace cairn::testing
