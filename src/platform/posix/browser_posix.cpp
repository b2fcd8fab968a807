// Opening the console page on a developer's desktop; without a display there is nothing to open.

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace cairn::platform {

void openBrowser(const std::string& url) {
  if (!envVar("DISPLAY") && !envVar("WAYLAND_DISPLAY")) return;
  std::string program = "xdg-open", target = url;
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
  // xdg-open hands the page to the browser and ends; reap it on a task of its own.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace cairn::platform
