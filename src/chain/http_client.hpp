#pragma once
// The one HTTP client behind every JSON-RPC request (internal to the chain subsystem).

#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace cairn {

struct httpReply {
  long status = 0;
  std::string body;
};

/// Sets the client up; `proxy` replaces the environment's proxy variables when given.
/// Called before any request is made.
void setupHttpClient(std::optional<std::string> proxy);

/// True when the text parses as a URL.
[[nodiscard]] bool parsesAsUrl(const std::string& text);

/// POSTs a JSON body and reads the whole answer; a transport failure is the client's own text.
/// Safe to call from many threads at once; connections are reused between calls.
[[nodiscard]] Result<httpReply> httpPostJson(const std::string& url, std::string_view body);

}  // namespace cairn
