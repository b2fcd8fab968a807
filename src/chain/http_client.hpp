#pragma once
// The HTTP client behind every JSON-RPC request and its time limits.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/thread_safety.hpp"

namespace cairn {

struct HttpReply {
  long status = 0;
  std::string body;
};

/// The largest answer body read. The largest answer the program asks for is the head of a block
/// ("eth_getBlockByNumber" [tag, false]) with the hashes of its transactions: at a block gas limit
/// of 140 M gas (BNB Smart Chain's at three-second blocks) and 21,000 gas for the cheapest
/// transaction, at most 6,666 hashes of 69 bytes each ("0x", 64 digits, quotes and a comma), about
/// 460 KB, beside a head of a few KB (its extra data lists the validators at an epoch's start).
/// Every other answer is smaller: a receipt of a claim of 100 epochs holds 102 logs, about 70 KB; a
/// transaction holds our calldata, 7 KB at most as text. 4 MiB holds 60,000 such hashes, nine
/// times that block: room for a gas limit of 1.2 G gas a block. A body past it is cut off as it
/// arrives, so that a node's endless answer costs neither memory nor the time of its transfer.
inline constexpr std::size_t maxAnswerBytes = std::size_t{4} << 20;

/// Time limits of one request.
struct HttpLimits {
  std::chrono::milliseconds request{25'000};  ///< connect, send, wait and read the whole body
  std::chrono::milliseconds connect{10'000};  ///< the dial alone
};

/// True when the text parses as a URL.
[[nodiscard]] bool parsesAsUrl(const std::string& text);

/// POSTs JSON bodies. Safe to use from many threads at once: each request has its own easy
/// handle, and the share handle carries connections, DNS answers and TLS sessions between them.
class HttpClient {
 public:
  /// `proxy` replaces the environment's proxy variables when given.
  HttpClient(std::optional<std::string> proxy, HttpLimits limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Reads the whole answer. A body past maxAnswerBytes is refused as it arrives, which ends the
  /// transfer: a bad answer (RpcFailure::badAnswer, zh::nodeAnswerTooLarge). Every other failure
  /// is RpcFailure::transport with the client's own text; a stop requested meanwhile ends the
  /// request within moments, as one.
  [[nodiscard]] Result<HttpReply> postJson(const std::string& url, std::string_view body,
                                           const std::stop_token& stop = {});

 private:
  const std::optional<std::string> proxy_;
  const HttpLimits limits_;
  void* share_ = nullptr;             // CURLSH*
  std::array<Mutex, 16> shareLocks_;  // one per curl_lock_data value; guard the share handle's parts
};

}  // namespace cairn
