#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace cairn::platform {

namespace {

/// The first xdg-open along PATH, or none.
std::optional<std::string> findXdgOpen() {
  const auto path = envVar("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool graphicalSession() {
  auto set = [](const char* name) { return !envVar(name).value_or("").empty(); };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

void openBrowser(const std::string& url) {
  // Without a graphical session there is no browser to show; xdg-open would fall back to a
  // text browser on the very terminal the miner's log is written to.
  if (!graphicalSession()) return;
  const auto opener = findXdgOpen();
  if (!opener) return;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd : {0, 1, 2})
    (void)posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The browser starts with no signal held: the miner holds back its own requests to stop.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  sigset_t none;
  sigemptyset(&none);
  (void)posix_spawnattr_setsigmask(&attr, &none);
  (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::string arg0 = "xdg-open";
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, opener->c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  // Reaped in the background so that no zombie is left, without waiting here.
  std::thread([pid] { (void)::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace cairn::platform
