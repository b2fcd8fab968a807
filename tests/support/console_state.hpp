#pragma once
// The console's state document, read by a test while the program runs (under Wine, in a chroot).

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace cairn::testing {

/// GET /api/state, tried until the console answers or `limit` has passed; the parsed document,
/// or null when it never answered.
inline nlohmann::json consoleStateWithin(httplib::Client& console, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (auto res = console.Get("/api/state"); res && res->status == 200)
      return nlohmann::json::parse(res->body);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return nullptr;
}

}  // namespace cairn::testing
