#pragma once
// The web console: the loopback HTTP server with its request guard, the API routes and the
// state document the page polls every two seconds.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/bytes.hpp"
#include "app/log.hpp"
#include "app/queues.hpp"
#include "app/result.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/thread_safety.hpp"
#include "chain/chain.hpp"
#include "chain/tx.hpp"
#include "keystore/keystore.hpp"
#include "mining/mining_state.hpp"
#include "mining/worker.hpp"
#include "rewards/rewards.hpp"

namespace cairn {

/// The largest request body the API reads.
inline constexpr std::size_t consoleBodyLimit = 65'536;

/// The server's threads: the page's polling and a few actions, of which a claim or withdrawal may
/// wait minutes for its receipt, with room to spare while refused connections come and go.
inline constexpr std::size_t consoleThreads = 8;

/// The console's port: 8789, or in test mode the CAIRN_CONSOLE_PORT text when it is a port
/// number (tests run several programs at once and never take the user's port).
[[nodiscard]] int consolePortFor(bool testMode, const std::optional<std::string>& overrideText);

/// The chain parameters once chainInit has bound them. The console runs before that, so it
/// reads them through this holder: none until bound, never changed afterwards.
class BoundChain {
 public:
  void bind(const ChainParams& params) EXCLUDES(stateMu);
  [[nodiscard]] std::optional<ChainParams> params() const EXCLUDES(stateMu);

 private:
  mutable Mutex stateMu;  // a leaf lock
  std::optional<ChainParams> params_ GUARDED_BY(stateMu);
};

/// One worker as the console shows it.
using WorkerFigures = workerView;

/// Mining's figures for one state document, copied under the owners' locks.
struct MiningFigures {
  std::vector<WorkerFigures> workers;  ///< in discovery order
  double avgRate = 0;                  ///< one-minute average, hashes per second
  std::int64_t accepted = 0;
  std::int64_t rejected = 0;
  std::int64_t stale = 0;
  std::int64_t submittedThisEpoch = 0;  ///< of the epoch asked for; 0 when none asked
  bool paused = false;
  OptBig bnbBalance;           ///< wei; none until the gas monitor read it
  OptBig gasPrice;             ///< wei; none until read
  std::string avgGas;          ///< decimal mean gas of recent proofs; "" when none yet
  std::int64_t clockSkew = 0;  ///< chain time minus local time, seconds
};

/// Fills the figures; `epoch` is the current job's, for submittedThisEpoch.
using MiningFiguresFn = std::function<MiningFigures(std::optional<std::uint64_t> epoch)>;

/// Everything the console's routes read and call. Made by main; lives as long as the process.
struct ConsoleEnv {
  Log& log;
  Session& session;
  SettingsStore& settings;
  KeyStore& keys;
  RpcClient& rpc;
  Sender& sender;
  MiningState& mining;
  RewardState& rewards;
  const BoundChain& chain;
  WakeSignal& gasWake;
  WakeSignal& rewardWake;
  MiningFiguresFn figures;
  bool testMode = false;
  /// Unix seconds of the local clock (tests set their own).
  std::function<std::int64_t()> unixNow = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
};

// --- request guard ---------------------------------------------------------------

/// What the guard sees of a request.
struct RequestHead {
  std::string_view method;
  std::string_view path;
  std::string_view host;
  std::string_view origin;                        ///< "" when absent
  std::optional<std::string_view> consoleHeader;  ///< the X-LS value, when present
};

/// The answer to a body that cannot be read: malformed, of the wrong type, or too large.
inline constexpr std::string_view badRequest = "请求格式错误";

/// A plain-text refusal: the status and the word sent (followed by a line feed).
struct Refusal {
  int status = 0;
  std::string_view text;
};

/// The framing headers of a request, every value of each as it came.
struct BodyHeaders {
  std::vector<std::string_view> contentLength;
  std::vector<std::string_view> transferEncoding;
};

/// The body a request announces, known before any byte of it is read.
struct DeclaredBody {
  enum class Framing { none, sized, chunked };
  Framing framing = Framing::none;
  std::uint64_t size = 0;  ///< of a sized body
};

/// What the framing headers announce: no body, one of a stated size, or chunks. Refused with
/// 400 badRequest when they are malformed, contradict each other, or announce more than
/// consoleBodyLimit bytes; a chunked body is limited while it is read.
[[nodiscard]] std::expected<DeclaredBody, Refusal> declaredBody(const BodyHeaders& headers);

/// Keeps other hosts and other web sites away from the API: only the two loopback Host
/// values, same-origin API requests, and POST with the console header for actions.
class Guard {
 public:
  explicit Guard(int port);
  /// None when the request may pass on to the route table.
  [[nodiscard]] std::optional<Refusal> check(const RequestHead& request) const;

 private:
  std::set<std::string, std::less<>> allowedHosts_;
};

// --- JSON bodies ---------------------------------------------------------------------

/// The body of "/api/key".
struct KeyBody {
  std::string key;
};

/// Decodes the first JSON value of a body of at most 65,536 bytes into the record. Member names
/// match without regard to case; unknown members are ignored, missing ones keep their value.
/// Fails for a larger body, malformed JSON or a value of the wrong type.
[[nodiscard]] Status readJSON(std::string_view body, KeyBody& out);
[[nodiscard]] Status readJSON(std::string_view body, Settings& out);

/// The value as JSON text followed by a line feed, members in alphabetical order, with <, > and &
/// inside strings written as \u003c, \u003e and \u0026 (a reply can never be read as markup).
[[nodiscard]] std::string jsonText(const nlohmann::json& value);

// --- state document ----------------------------------------------------------------

/// Everything one state document shows, copied under each owner's lock in turn.
struct StateInputs {
  std::optional<Address> walletAddr;  ///< none without a key
  bool running = false;
  std::vector<std::string> logs;
  std::string devErr, chainErr, keyErr;
  Settings settings;
  bool testMode = false;
  std::uint32_t tableSize = 0;
  std::uint64_t submissionGrace = 0;
  std::shared_ptr<const jobT> job;
  MiningFigures mining;
  std::int64_t unixNow = 0;  ///< local clock
  rewardSnapshot rewards;
  std::chrono::system_clock::time_point wallNow{};  ///< for "rwAge"
};

/// Takes the copies: session, job, settings and mining figures, then the reward snapshot;
/// never two locks at once.
[[nodiscard]] StateInputs gatherState(ConsoleEnv& env);

/// The state document. Pure.
[[nodiscard]] nlohmann::json stateDocument(const StateInputs& in);

/// The same figures as Prometheus text: per device hash rate, temperature, power, fan and duty;
/// the proof counters and gas; the balance and unclaimed rewards; the chain and key errors as
/// 0/1 gauges. Pure.
[[nodiscard]] std::string metricsText(const StateInputs& in);

// --- routes and server ---------------------------------------------------------------

/// A route's answer: a status with a plain text, or a JSON document.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType;
  bool noStore = false;
};

/// Answers one request that passed the guard: the nine API routes by exact path, the metrics, the page
/// at "/" and 404 for every other path.
[[nodiscard]] Reply route(ConsoleEnv& env, std::string_view path, std::string_view body);

/// A plain-text error reply: the message followed by a line feed.
[[nodiscard]] Reply errorReply(int status, std::string_view message);

/// The paths `route` answers itself; every other path gets its 404.
inline constexpr std::array<std::string_view, 11> routePaths = {
    "/",         "/api/state",    "/api/key",   "/api/key/delete", "/api/start",
    "/api/stop", "/api/settings", "/api/claim", "/api/withdraw",   "/api/refresh",
    "/metrics"};

[[nodiscard]] bool isRoute(std::string_view path);

/// The listener on 127.0.0.1 with the guard around the route table. A request is refused on its
/// head alone, before any byte of its body is read, and every connection carries one request, so
/// that a refused body is never read at all. A fixed pool of consoleThreads serves them.
class ConsoleServer {
 public:
  ConsoleServer(ConsoleEnv& env, int port);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  /// Binds 127.0.0.1:port (0 picks a free port). False when the port cannot be had.
  [[nodiscard]] bool bind();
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_;
};

/// The console server task: serves on the port until `stop` is requested, then closes the port
/// and returns once the requests in progress are answered. When the port is taken (a miner is
/// already running), logs so, opens that console, and ends the process with status 1 after 5 s.
void serve(ConsoleEnv& env, int port, const std::stop_token& stop);

/// The browser task: waits 800 ms, then opens the console.
void openConsoleLater(int port);

}  // namespace cairn
