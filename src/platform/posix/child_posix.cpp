// The miner as a child process on POSIX: the program's own executable spawned again, its reports
// coming through a pipe whose write end it finds under the descriptor number CAIRNRIG_REPORT names.

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace cairn::platform {

namespace {

constexpr const char* reportVar = "CAIRNRIG_REPORT";
// The descriptor the child's end of the pipe is moved to: above the standard three, and one that
// no library of the program opens before main.
constexpr int childReportFd = 3;
// The parent's process id: a child that finds another parent was orphaned before it could ask to
// end with it.
constexpr const char* parentVar = "CAIRNRIG_PARENT";

std::string errnoText(int e) {
  return std::strerror(e);  // NOLINT(concurrency-mt-unsafe): the supervisor has no other task
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (reports_ >= 0) ::close(static_cast<int>(reports_));
}

std::expected<ChildProcess, std::string> ChildProcess::start(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::unexpected(ec.message());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errnoText(errno));
  (void)::fcntl(fds[0], F_SETFL, O_NONBLOCK);

  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    const auto eq = v.find('=');
    const std::string_view name = v.substr(0, eq);
    bool replaced = name == reportVar || name == parentVar;
    for (const auto& [n, value] : env) replaced = replaced || name == n;
    if (!replaced) vars.emplace_back(v);
  }
  const auto assign = [&vars](std::string_view name, std::string_view value) {
    std::string& v = vars.emplace_back(name);
    v += '=';
    v += value;
  };
  for (const auto& [n, value] : env) assign(n, value);
  assign(reportVar, std::to_string(childReportFd));
  assign(parentVar, std::to_string(::getpid()));
  std::vector<char*> envp;
  envp.reserve(vars.size() + 1);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the copy open across exec; the pipe's own ends close there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], childReportFd);
  // The child takes its own requests to stop: it must not start with them blocked or ignored.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  sigset_t none;
  sigemptyset(&none);
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  posix_spawnattr_setsigmask(&attrs, &none);
  posix_spawnattr_setsigdefault(&attrs, &stops);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, exe.c_str(), &actions, &attrs, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  ::close(fds[1]);
  if (failed != 0) {
    ::close(fds[0]);
    return std::unexpected(errnoText(failed));
  }
  ChildProcess child;
  child.id_ = pid;
  child.reports_ = fds[0];
  return child;
}

std::optional<ChildEnd> ChildProcess::waitFor(int limitMs) {
  // Polled in steps of 50 ms: a child's end has no descriptor to wait on beside the pipe, which
  // a grandchild (a browser the child started) may hold open.
  for (int waited = 0;; waited += 50) {
    int status = 0;
    const pid_t got = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    if (got == static_cast<pid_t>(id_)) {
      if (WIFSIGNALED(status)) return ChildEnd{true, WTERMSIG(status)};
      return ChildEnd{false, WEXITSTATUS(status)};
    }
    if (got < 0 && errno != EINTR) return ChildEnd{false, -1};
    if (waited >= limitMs) return std::nullopt;
    ::usleep(50'000);
  }
}

void ChildProcess::askToStop() {
  if (id_ > 0) (void)::kill(static_cast<pid_t>(id_), SIGTERM);
}

void ChildProcess::kill() {
  if (id_ > 0) (void)::kill(static_cast<pid_t>(id_), SIGKILL);
}

std::string ChildProcess::takeReports() {
  std::string got;
  char buf[64];
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(reports_), buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return got;
  }
}

void reportToParent(char byte) {
  static const int fd = [] {
    const auto v = envVar(reportVar);
    return v ? std::atoi(v->c_str()) : -1;
  }();
  if (fd >= 0) (void)::write(fd, &byte, 1);
}

void endWithParent() {
  const auto parent = envVar(parentVar);
  if (!parent) return;
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(::getppid()) != *parent) std::_Exit(1);
}

}  // namespace cairn::platform
