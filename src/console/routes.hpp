#pragma once
// The console's routes: the API routes by exact path, the metrics and the page, each answering
// one request that passed the guard.

#include <array>
#include <string>
#include <string_view>

#include "console/env.hpp"

namespace cairn {

/// A route's answer: a status with a plain text, or a JSON document.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType;
  bool noStore = false;
};

/// Answers one request that passed the guard: the ten API routes by exact path, the metrics, the page
/// at "/" and 404 for every other path.
[[nodiscard]] Reply route(ConsoleEnv& env, std::string_view path, std::string_view body);

/// A plain-text error reply: the message followed by a line feed.
[[nodiscard]] Reply errorReply(int status, std::string_view message);

/// The paths `route` answers itself; every other path gets its 404.
inline constexpr std::array<std::string_view, 12> routePaths = {
    "/",         "/api/state",    "/api/key",   "/api/key/delete", "/api/start",
    "/api/stop", "/api/settings", "/api/claim", "/api/withdraw",   "/api/refresh",
    "/metrics",  "/api/card"};

[[nodiscard]] bool isRoute(std::string_view path);

}  // namespace cairn
