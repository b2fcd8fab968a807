#include "app/log.hpp"

#include <cstdio>
#include <ctime>

#include "app/messages_zh.hpp"
#include "platform/platform.hpp"

namespace cairn {

void Log::logLine(std::string_view message) {
  auto now = platform::localTime(std::time(nullptr));
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d  ", now.hour, now.minute, now.second);
  std::string line = stamp;
  line += message;

  // One fwrite for text and line feed keeps the lines of concurrent threads whole.
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  // Locked after the output, so a slow console does not block readers of the list.
  MutexLock lock(mu_);
  lines_.push_back(std::move(line));
  while (lines_.size() > logLinesMax) lines_.pop_front();
}

std::vector<std::string> Log::logLines() const {
  MutexLock lock(mu_);
  return {lines_.begin(), lines_.end()};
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
  // The sign is split off first; 19800 seconds gives +05:30.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, off / 60 % 60);
  return out + buf;
}

void Log::appendLog(std::string_view text) {
  std::string record = rfc3339(std::time(nullptr));
  record += ' ';
  record += text;
  record += '\n';
  bool written = false;
  std::string why;
  {
    MutexLock turn(recordMu_);
    written = platform::appendFile(recordPath_, record, 0644);
    if (!written) why = platform::lastErrorText();
    MutexLock lock(mu_);
    // A lost record is a transaction the file will never show: the warning stays on the console
    // until the file takes records again, rather than one log line that scrolls away.
    recordErr_ = written ? std::string() : fmt::format(zh::recordFileUnwritable, why);
  }
  if (!written) logf(zh::fileWriteFailed, recordPath_, why);
}

std::string Log::recordErr() const {
  MutexLock lock(mu_);
  return recordErr_;
}

std::string logCut(std::string_view text) {
  if (text.size() <= logCutBytes) return std::string(text);
  // Never split a UTF-8 character: a cut one would make every JSON text that carries the line invalid.
  std::size_t end = logCutBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // With a three-byte character at bytes 219 to 221, end moves from 220 to 219 and drops it whole.
  return std::string(text.substr(0, end)).append(zh::cutMark);
}

}  // namespace cairn
