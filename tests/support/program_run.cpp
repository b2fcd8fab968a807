#include "program_run.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

extern char** environ;

namespace cairn::testing {

namespace {
bool isLoopbackUrl(std::string_view url) {
  for (std::string_view prefix : {"http://127.", "http://localhost:", "http://[::1]:"})
    if (url.starts_with(prefix)) return true;
  return false;
}
}  // namespace

ProgramRun::ProgramRun(const std::string& program, std::map<std::string, std::string> env) {
  auto rpc = env.try_emplace("CAIRN_RPC", closedLoopbackRpc).first->second;
  if (!isLoopbackUrl(rpc))
    throw std::invalid_argument("a test run of the program needs a loopback CAIRN_RPC: " + rpc);

  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("CAIRN_")) envText.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (rc != 0) pid_ = -1;
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool ProgramRun::readSome() {
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, 100) <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  text_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string ProgramRun::readUntil(const std::string& want, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (text_.find(want) == std::string::npos && std::chrono::steady_clock::now() < end && readSome()) {
  }
  return text_;
}

std::string ProgramRun::readLines(int lines, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::ranges::count(text_, '\n') < lines && std::chrono::steady_clock::now() < end && readSome()) {
  }
  return text_;
}

bool ProgramRun::alive() {
  return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

}  // namespace cairn::testing
