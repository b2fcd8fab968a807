/*
 * Starts a program with an environment built for the test, then follows it through its process id
 * and the read end of a pipe. The constructor settles the endpoint and the console port before it
 * spawns anything. The two reading calls gather output through readSome into text_, which is never
 * cleared, so they return everything since the start. Output leaves the pipe only during those
 * calls. The two waiting calls reap the process and set pid_ to -1, which turns later signals and
 * the destructor's kill into no-ops.
 */
#include "program_run.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace cairn::testing {

namespace {
bool isLoopbackUrl(std::string_view url) {
  for (std::string_view prefix : {"http://127.", "http://localhost:", "http://[::1]:"})
    if (url.starts_with(prefix)) return true;
  return false;
}

/// Environment variables a run never inherits: the program's own, and the graphical session's,
/// so that no test run opens a browser window on the desktop of whoever runs the tests.
bool inherited(std::string_view entry) {
  // Entries have the form NAME=value, so a prefix with "=" matches that one variable, while one
  // ending in "_" matches a whole family.
  for (std::string_view prefix : {"CAIRN_", "CAIRNRIG_", "DISPLAY=", "WAYLAND_DISPLAY="})
    if (entry.starts_with(prefix)) return false;
  return true;
}
}  // namespace

pid_t ProgramRun::minerPid() const {
  if (pid_ <= 0) return -1;
  std::error_code ec;
  // If /proc cannot be opened, ec takes the error and the loop has no entries, so the answer is
  // -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes have no such file, and a process may end while the loop runs.
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...: the name may hold blanks, so the fields are read after its
    // closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    // A child that has ended but was not reaped still has an entry, in state Z, and does not
    // count.
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == pid_ && state != 'Z')
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return -1;
}

int freeLoopbackPort() {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // Port 0 in addr lets the system choose a free one, and getsockname tells which; on failure the
  // result stays 0.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(sock);
  return port;
}

ProgramRun::ProgramRun(const std::string& program, std::map<std::string, std::string> env,
                       const std::string& outputFile) {
  // try_emplace keeps a value the test gave, and a default it adds reaches the child as well.
  auto rpc = env.try_emplace("CAIRN_RPC", closedLoopbackRpc).first->second;
  if (!isLoopbackUrl(rpc))
    throw std::invalid_argument("a test run of the program needs a loopback CAIRN_RPC: " + rpc);
  // Never the user's console port 8789: a miner of his own may be running there.
  consolePort_ =
      std::stoi(env.try_emplace("CAIRN_CONSOLE_PORT", std::to_string(freeLoopbackPort())).first->second);

  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  for (char** e = environ; *e; ++e)
    if (inherited(*e)) envText.emplace_back(*e);
  // The pointers lead into the strings of envText, so that vector must be complete by now: growing
  // it could move them.
  std::vector<char*> envp;
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an output file both stay -1, so out_ is -1 and readSome reports closed output at once.
  int fds[2] = {-1, -1};
  if (outputFile.empty()) {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or reading would never come to an end of file after the
  // child exits.
  if (fds[1] >= 0) ::close(fds[1]);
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
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // A quiet 100 ms counts as still open, which lets the callers' loops look at their deadline
  // again.
  if (::poll(&p, 1, 100) <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  text_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string ProgramRun::readUntil(const std::string& want, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The text already gathered is searched first, so a match from an earlier call returns without
  // reading.
  while (text_.find(want) == std::string::npos && std::chrono::steady_clock::now() < end && readSome()) {
  }
  return text_;
}

std::string ProgramRun::readLines(int lines, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Line breaks count from the start of the run: after readLines(2), readLines(3) may need just
  // one more.
  while (std::ranges::count(text_, '\n') < lines && std::chrono::steady_clock::now() < end && readSome()) {
  }
  return text_;
}

void ProgramRun::signal(int sig) {
  // The check matters, since kill with -1 would signal every process the user may reach.
  if (pid_ > 0) ::kill(pid_, sig);
}

bool ProgramRun::alive() {
  return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::optional<int> ProgramRun::waitExitFor(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // Zero means still running. Otherwise the id is forgotten, as the system may give it to
    // another process.
    if (r != 0) {
      pid_ = -1;
      return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Checked after waitpid, so a limit of zero still looks once; pid_ stays set and the wait can
    // be repeated.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

int ProgramRun::waitExit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (r <= 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace cairn::testing
