#pragma once
// Runs the real cairnrig executable for a test and reads its standard output.
//
// Every run gets a loopback JSON-RPC endpoint: the program's built-in endpoints are public
// chain nodes, and no test may reach them. Without an explicit endpoint the run points at a
// closed loopback port.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace cairn::testing {

/// A loopback URL on which nothing listens.
inline constexpr const char* closedLoopbackRpc = "http://127.0.0.1:9";

/// A loopback TCP port that was free a moment ago.
int freeLoopbackPort();

class ProgramRun {
 public:
  /// Starts `program` with the caller's environment less every CAIRN_ variable and the display,
  /// plus `env`. CAIRN_RPC must be absent from `env` or a loopback URL; absent means
  /// closedLoopbackRpc. CAIRN_CONSOLE_PORT absent means a free loopback port. With an
  /// `outputFile` standard output is appended to it (a run of hours outgrows any reader) and
  /// readUntil and readLines read nothing.
  ProgramRun(const std::string& program, std::map<std::string, std::string> env,
             const std::string& outputFile = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  /// Standard output so far, read until it holds `want` or `limit` has passed.
  std::string readUntil(const std::string& want, std::chrono::milliseconds limit);
  /// Standard output so far, read until it holds `lines` line breaks or `limit` has passed.
  std::string readLines(int lines, std::chrono::milliseconds limit);
  /// Sends the process a signal.
  void signal(int sig);
  /// Whether the process is still running.
  [[nodiscard]] bool alive();
  /// The port its console listens on.
  [[nodiscard]] int consolePort() const { return consolePort_; }
  /// Its process id (-1 when it could not start or has been waited for).
  [[nodiscard]] pid_t pid() const { return pid_; }
  /// The miner the program runs as its one child process (whose processor time and memory are
  /// the mining's), or -1 while it has none.
  [[nodiscard]] pid_t minerPid() const;
  /// Waits for the process to end; its exit status, or -1 when it was killed or is unknown.
  int waitExit();
  /// Waits at most `limit` for the process to end: its exit status (-1 when a signal ended it),
  /// or none while it still runs.
  [[nodiscard]] std::optional<int> waitExitFor(std::chrono::milliseconds limit);

 private:
  /// Reads what is available within 100 ms; false once the output has closed.
  bool readSome();

  pid_t pid_ = -1;
  int consolePort_ = 0;
  int out_ = -1;
  std::string text_;
};

}  // namespace cairn::testing
