#pragma once
// The activity log (console window plus the bounded list the web console shows)
// and the transaction record file cairnrig-log.txt.

#include <string>
#include <string_view>

#include "app/format.hpp"

namespace cairn {

inline constexpr std::size_t logCutBytes = 220;

/// Prints "HH:MM:SS  message" to standard output and keeps it in logLines (newest 400).
/// Takes stateMu: never call it while holding that lock.
void logLine(std::string_view message);

template <class... A>
void logf(std::string_view fmt, const A&... args) {
  logLine(format(fmt, args...));
}

/// Appends "RFC3339-time text\n" to cairnrig-log.txt in baseDir; failures are silent.
void appendLog(std::string_view text);

/// An error text cut to its first 220 bytes followed by "…" when it is longer.
[[nodiscard]] std::string logCut(std::string_view text);

/// The local time as RFC 3339 to the second, with "Z" when the zone is UTC.
[[nodiscard]] std::string rfc3339(std::time_t t);

}  // namespace cairn
