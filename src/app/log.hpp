#pragma once
// The activity log (console window plus the bounded list the web console shows)
// and the transaction record file cairnrig-log.txt.

#include <cstddef>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/files.hpp"
#include "base/fmt_types.hpp"
#include "base/thread_safety.hpp"

namespace cairn {

inline constexpr std::size_t logCutBytes = 220;
inline constexpr std::size_t logLinesMax = 400;

class Log {
 public:
  explicit Log(const Files& files) : recordPath_(files.path("cairnrig-log.txt")) {}

  /// Prints "HH:MM:SS  message" to standard output and keeps it among the newest 400 lines.
  void logLine(std::string_view message) EXCLUDES(mu_);

  /// Logs a line made with {fmt}; placeholders that do not match the arguments fail to compile.
  template <class... A>
  void logf(fmt::format_string<A...> text, A&&... args) {
    logLine(fmt::format(text, std::forward<A>(args)...));
  }

  /// Appends the record "RFC3339-time text\n" to cairnrig-log.txt, whole or not at all. A failed
  /// write is logged, and its warning kept (recordErr) until a record is written again.
  void appendLog(std::string_view text) EXCLUDES(recordMu_, mu_);

  /// The kept lines, oldest first.
  [[nodiscard]] std::vector<std::string> logLines() const EXCLUDES(mu_);

  /// Why records could not be written to cairnrig-log.txt since the last one that was; "" while
  /// they are.
  [[nodiscard]] std::string recordErr() const EXCLUDES(mu_);

 private:
  const std::string recordPath_;
  // One record write at a time, so that the warning always tells the outcome of the latest one.
  Mutex recordMu_ ACQUIRED_BEFORE(mu_);
  mutable Mutex mu_;  // a leaf lock
  std::deque<std::string> lines_ GUARDED_BY(mu_);
  std::string recordErr_ GUARDED_BY(mu_);
};

/// An error text cut to its first 220 bytes followed by "…" when it is longer.
[[nodiscard]] std::string logCut(std::string_view text);

/// The local time as RFC 3339 to the second, with "Z" when the zone is UTC.
[[nodiscard]] std::string rfc3339(std::time_t t);

}  // namespace cairn
