#include "app/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "app/files.hpp"
#include "app/state.hpp"
#include "platform/platform.hpp"

namespace cairn {

void logLine(std::string_view message) {
  auto now = platform::localTime(std::time(nullptr));
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d  ", now.hour, now.minute, now.second);
  std::string line = stamp;
  line += message;

  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  std::lock_guard lock(stateMu);
  logLines.push_back(std::move(line));
  while (logLines.size() > logLinesMax) logLines.pop_front();
}

std::string rfc3339(std::time_t t) {
  auto lt = platform::localTime(t);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                        lt.minute, lt.second);
  std::string out(buf, static_cast<size_t>(n));
  if (lt.utcOffsetSeconds == 0) return out + "Z";
  long off = lt.utcOffsetSeconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, off / 60 % 60);
  return out + buf;
}

void appendLog(std::string_view text) {
  std::string record = rfc3339(std::time(nullptr));
  record += ' ';
  record += text;
  record += '\n';
  (void)platform::appendFile(inBaseDir("cairnrig-log.txt"), record, 0644);
}

std::string logCut(std::string_view text) {
  if (text.size() <= logCutBytes) return std::string(text);
  return std::string(text.substr(0, logCutBytes)) + "…";
}

}  // namespace cairn
