#pragma once
// The JSON-RPC client: the endpoints with their fail-over, one request to one endpoint, and
// the typed readers of a result.

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/thread_safety.hpp"
#include "chain/http_client.hpp"

namespace cairn {

/// Where JSON-RPC requests go and how.
struct RpcConfig {
  std::vector<std::string> endpoints;  ///< tried in turn
  std::optional<std::string> proxy;    ///< from proxy.txt; replaces the proxy variables
  bool testMode = false;               ///< CAIRN_RPC gave the only endpoints
  HttpLimits limits;
};

/// A parameter list: a JSON array, or JSON null for none.
using RpcParams = nlohmann::json;

/// The JSON-RPC client: the endpoints, the index of the one that answered last (under its
/// own lock, rpcMu_, which guards nothing else and is never held during a request), and the
/// HTTP client whose connections every request shares. Safe to use from many tasks.
class RpcClient {
 public:
  explicit RpcClient(RpcConfig config);

  [[nodiscard]] const std::vector<std::string>& endpoints() const { return config_.endpoints; }
  [[nodiscard]] bool testMode() const { return config_.testMode; }

  /// Judges the raw "result" of an answer; a refused one is a bad answer, like a body that is
  /// no JSON: the walk asks the next endpoint.
  using AnswerCheck = std::function<Status(const std::string& raw)>;

  /// One request to one endpoint: the raw JSON text of "result" ("" when it is missing).
  /// A stop requested meanwhile ends it as a transport failure.
  [[nodiscard]] Result<std::string> rpcOnce(const std::string& url, std::string_view method,
                                            const RpcParams& params, const std::stop_token& stop = {});
  /// The same request to every endpoint at once, each within its own limit: their answers in
  /// endpoint order, once every one has answered or met its limit (or `stop` is requested). For
  /// the questions whose answer one endpoint must not decide alone.
  [[nodiscard]] std::vector<Result<std::string>> rpcEach(std::string_view method, const RpcParams& params,
                                                         const std::stop_token& stop = {});
  /// Asks the endpoints in turn from the one that answered last, until one gives a result that
  /// passes `check` (any result, without one); a final node answer (revert, nonce, insufficient
  /// funds, already known) ends the walk at once.
  [[nodiscard]] Result<std::string> rpc(std::string_view method, const RpcParams& params,
                                        const AnswerCheck& check = {}) EXCLUDES(rpcMu_);
  /// `rpc`, with the result decoded as a JSON string; null or any other value is a bad answer.
  [[nodiscard]] Result<std::string> rpcString(std::string_view method, const RpcParams& params);
  /// Judges a quantity read: its text as the node wrote it and its value.
  using QuantityCheck = std::function<Status(std::string_view text, const mpz_class& value)>;

  /// `rpc`, with the result read as a hexadecimal quantity text. Null, "", "0x", a bad digit or
  /// more than 256 bits is a bad answer, never 0; so is a quantity `check` refuses.
  [[nodiscard]] Result<mpz_class> rpcBig(std::string_view method, const RpcParams& params,
                                         const QuantityCheck& check = {});
  /// `rpc` for a lookup whose null result means "not there": none then; an object is found;
  /// anything else is a bad answer.
  [[nodiscard]] Result<std::optional<nlohmann::json>> rpcFind(std::string_view method,
                                                              const RpcParams& params);

 private:
  const RpcConfig config_;
  HttpClient http_;
  Mutex rpcMu_;  // a leaf lock, never held across a request
  std::size_t cursor_ GUARDED_BY(rpcMu_) = 0;
};

}  // namespace cairn
