#pragma once
// A piece of a test run in a child process of its own, for what would change the whole test
// program: a limit on the size of the files it writes. POSIX only.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>

namespace cairn::testing {

/// Runs `child` in a forked child and returns the text it returned; none when the child did not
/// end normally. The child reports through that text alone: its assertions would go unseen.
inline std::optional<std::string> runForked(const std::function<std::string()>& child) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = child();
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  while (pid > 0) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return got;
}

/// Limits every file this process writes to `bytes`, or lifts the limit again (none): a write
/// past it then falls short or fails with EFBIG, as on a full disk, instead of ending the
/// process. For a forked child only.
inline bool limitFileSize(std::optional<rlim_t> bytes) {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes.value_or(limit.rlim_max);
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace cairn::testing
