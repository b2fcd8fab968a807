#pragma once
// The console's loopback server: the listener, its threads, and a request's way to the guard and
// the routes.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "console/env.hpp"
#include "console/guard.hpp"

namespace cairn {

/// The server's threads: the page's polling and a few actions, of which a claim or withdrawal may
/// wait minutes for its receipt, with room to spare while refused connections come and go.
inline constexpr std::size_t consoleThreads = 8;

/// The console's port: 8789, or in test mode the CAIRN_CONSOLE_PORT text when it is a port
/// number (tests run several programs at once and never take the user's port).
[[nodiscard]] int consolePortFor(bool testMode, const std::optional<std::string>& overrideText);

/// A listener's life, the same for both servers: bound to one address, served by a fixed pool of
/// threads with one request per connection, until stopped.
class HttpListener {
 public:
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  /// The bound port.
  [[nodiscard]] int port() const { return port_; }
  /// Serves until stop(), then answers the requests it has taken and returns; returns at once
  /// when the loop fails or stop() came first.
  void run();
  /// Whether run() has started serving.
  [[nodiscard]] bool running() const;
  /// Closes the port: run() takes no new connection and returns once those in progress are
  /// answered. Also before run() has started, which then never serves. Does not wait for run().
  void stop();

 protected:
  HttpListener(std::size_t threads, int port);
  /// Binds host:port (port 0 picks a free port). False when it cannot be had.
  [[nodiscard]] bool bindTo(const std::string& host);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_;
};

/// The listener on 127.0.0.1 with the guard around the route table. A request is refused on its
/// head alone, before any byte of its body is read, and every connection carries one request, so
/// that a refused body is never read at all. A fixed pool of consoleThreads serves them.
class ConsoleServer : public HttpListener {
 public:
  ConsoleServer(ConsoleEnv& env, int port);

  /// Binds 127.0.0.1:port (0 picks a free port). False when the port cannot be had.
  [[nodiscard]] bool bind();

 private:
  std::unique_ptr<Guard> guard_;  ///< made once the port is bound
};

/// The metrics listener's threads: a monitoring host scrapes every few seconds, one request at a
/// time, and a few more are room for a second one while refused connections come and go.
inline constexpr std::size_t metricsThreads = 4;

/// The opt-in listener for a monitoring host on the address the user chose: GET /metrics and
/// nothing else, from any Host (a fleet's Prometheus names the rig as it likes). It has the
/// console's caps, its limits and its pool of threads; every request is answered from its head.
class MetricsServer : public HttpListener {
 public:
  MetricsServer(ConsoleEnv& env, ListenAddress address);

  /// Binds the address (port 0 picks a free port). False when it cannot be had (taken, or not
  /// this computer's).
  [[nodiscard]] bool bind();

 private:
  ListenAddress address_;
};

/// The metrics listener's task: keeps a MetricsServer on the address the settings name (none
/// while they name none), opening it anew as env.metricsWake tells of a change, and logging each
/// opening or failure, until `stop`.
void metricsListenerLoop(ConsoleEnv& env, const std::stop_token& stop, Clock& clock);

/// The console server task: serves on the bound `server` until `stop` is requested, then closes
/// the port and returns once the requests in progress are answered.
void serve(ConsoleServer& server, const std::stop_token& stop);

/// The console's port is taken (a miner is already running): logs so, opens that console, and
/// gives the browser 5 s to take it before the program ends with status 1.
void showRunningConsole(Log& log, int port);

/// The browser task: waits 800 ms, then opens the console.
void openConsoleLater(int port);

}  // namespace cairn
