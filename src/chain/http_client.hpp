#pragma once
// The HTTP client behind every JSON-RPC request and its time limits.

#include <array>
#include <chrono>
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

  /// Reads the whole answer; a transport failure is the client's own text. A stop requested
  /// meanwhile ends the request within moments, as a transport failure.
  [[nodiscard]] Result<HttpReply> postJson(const std::string& url, std::string_view body,
                                           const std::stop_token& stop = {});

 private:
  const std::optional<std::string> proxy_;
  const HttpLimits limits_;
  void* share_ = nullptr;             // CURLSH*
  std::array<Mutex, 16> shareLocks_;  // one per curl_lock_data value; guard the share handle's parts
};

}  // namespace cairn
