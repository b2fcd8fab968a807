#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"

namespace cairn::platform {

void setConsoleUTF8() {}

std::optional<std::string> executableDir() {
  std::error_code ec;
  // The kernel points this link at the running binary, so the result depends on neither the
  // working folder nor argv[0].
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path().string();
}

std::optional<std::string> envVar(const char* name) {
  // The program never changes its own environment, so reading it from any task is safe.
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  // Unset gives none, while a variable set to nothing gives an empty string; callers that need a
  // value test for both.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

LocalTime localTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_gmtoff};
}

namespace {

// One write may take only part of the bytes, so the rest is offered again until none is left. An
// interrupted call is repeated.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // What was read so far is dropped, so a caller never takes part of a file for the whole.
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {
// The mode given to open counts only when the file is created. For 0600, mode & 077 is 0 and
// fchmod sets the bits before any content is written; for 0644 it is 044 and an existing file
// keeps its bits.
bool writeWhole(const std::string& path, std::string_view content, unsigned mode, bool durable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // A file that must stay private keeps owner-only bits even if it existed with wider ones.
  bool ok = ((mode & 077) != 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0) && writeAll(fd, content);
  if (ok && durable) ok = ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  return ok;
}
}  // namespace

bool writeFile(const std::string& path, std::string_view content, unsigned mode) {
  return writeWhole(path, content, mode, false);
}

bool writeFileDurably(const std::string& path, std::string_view content, unsigned mode) {
  return writeWhole(path, content, mode, true);
}

namespace {
/// Closes a descriptor after a failed step, keeping that step's reason for lastErrorText.
bool failClosing(int fd) {
  const int why = errno;
  (void)::close(fd);
  errno = why;
  return false;
}
}  // namespace

bool appendFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // Appenders take turns (flock holds per open file, so tasks of one process exclude each other
  // too): the cut after a failed write must not take another's record with it. Where the file
  // system has no such locks the append goes on without one.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failClosing(fd);
  const off_t before = st.st_size;
  // A file cut off inside a line (by an older program on a full disk) would have this append
  // glued onto its last line.
  char last = '\n';
  if (before > 0 && ::pread(fd, &last, 1, before - 1) != 1) last = '\n';
  const bool written = last == '\n' ? writeAll(fd, bytes) : writeAll(fd, "\n" + std::string(bytes));
  if (!written) {
    // A short write (a full disk, a size limit) leaves part of the bytes: cut back to the file
    // as it was, so that it still ends with a whole line.
    const int why = errno;
    (void)::ftruncate(fd, before);
    errno = why;
    return failClosing(fd);
  }
  return ::close(fd) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path) {
  // A file that is already absent counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void setListenerOptions(std::uintptr_t socket) {
  // Address reuse only: connections of the previous run waiting out their close do not block
  // the port. Port reuse would let a second program bind beside the first.
  int yes = 1;
  (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::optional<Library> loadLibrary(const char* name) {
  // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call.
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return std::nullopt;
  return lib;
}

void* librarySymbol(Library lib, const char* name) {
  return ::dlsym(lib, name);
}

}  // namespace cairn::platform
