// The console's loopback server: the guard, the route table and the listener.

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/constants.hpp"
#include "app/format.hpp"
#include "console/console.hpp"
#include "console/page.hpp"
#include "platform/platform.hpp"

namespace cairn {

int consolePortFor(bool testMode, const std::optional<std::string>& overrideText) {
  if (!testMode || !overrideText) return consolePort;
  int port = 0;
  const char* end = overrideText->data() + overrideText->size();
  auto [p, ec] = std::from_chars(overrideText->data(), end, port);
  if (ec != std::errc{} || p != end || port < 1 || port > 65535) return consolePort;
  return port;
}

void BoundChain::bind(const ChainParams& params) {
  std::lock_guard lock(stateMu);
  params_ = params;
}

std::optional<ChainParams> BoundChain::params() const {
  std::lock_guard lock(stateMu);
  return params_;
}

// --- guard -------------------------------------------------------------------------------

Guard::Guard(int port) : allowedHosts_{format("127.0.0.1:%d", port), format("localhost:%d", port)} {}

std::optional<Refusal> Guard::check(const RequestHead& r) const {
  constexpr Refusal forbidden{403, "forbidden"};
  // A page of another site can make the browser send requests here, and a DNS name that
  // resolves to 127.0.0.1 makes them look same-origin; the Host value tells those apart.
  if (!allowedHosts_.contains(r.host)) return forbidden;
  if (!r.path.starts_with("/api/")) return std::nullopt;
  if (!r.origin.empty()) {
    std::string_view origin = r.origin;
    if (origin.starts_with("http://")) origin.remove_prefix(7);
    if (!allowedHosts_.contains(origin)) return forbidden;
  }
  // A cross-site form can POST without any header of its choosing; a request that carries one
  // needs the page's own script, which the same-origin rule keeps to this console.
  if (r.method != "GET" && r.consoleHeader != "1") return forbidden;
  if (r.path != "/api/state" && r.method != "POST") return Refusal{405, "use POST"};
  return std::nullopt;
}

// --- routes ------------------------------------------------------------------------------

namespace {

Reply text(std::string body, int status = 200) {
  return {status, std::move(body), "text/plain; charset=utf-8", false};
}
/// An error reply: the message and a line feed.
Reply refuse(int status, std::string_view message) {
  return text(std::string(message) + "\n", status);
}
Reply jsonReply(const nlohmann::json& value) {
  return {200, jsonText(value), "application/json", false};
}

constexpr std::string_view badRequest = "请求格式错误";

Reply keyRoute(ConsoleEnv& env, std::string_view body) {
  KeyBody req;
  if (!readJSON(body, req)) return refuse(400, badRequest);
  auto addr = env.keys.importKey(req.key);
  // Our copy of the pasted key goes before anything else happens.
  sodium_memzero(req.key.data(), req.key.size());
  req.key.clear();
  if (!addr) return refuse(400, addr.error().text);
  return jsonReply({{"addr", *addr}});
}

Reply startRoute(ConsoleEnv& env) {
  const auto wallet = env.session.walletAddr();
  const std::string chainErr = env.session.chainErr();
  const std::string devErr = env.session.devErr();
  const std::size_t workers = env.figures ? env.figures(std::nullopt).workers.size() : 0;
  // A missing chain connection is told first: without it nothing else can be checked.
  if (!chainErr.empty()) return refuse(400, "连不上 BNB Chain：" + chainErr);
  if (!wallet) return refuse(400, "请先导入私钥");
  if (workers == 0) return refuse(400, "没有可用显卡：" + devErr);
  env.session.setRunning(true);
  env.log.logf("开始挖矿：收益地址 = 付 gas 地址 = %s，每轮目标 %d 个证明", wallet->checksummed(),
               env.settings.settings().proofsPerEpoch);
  (void)env.gasWake.signal();
  return text("ok");
}

Reply settingsRoute(ConsoleEnv& env, std::string_view body) {
  Settings s{0, 0, false, 0};
  if (!readJSON(body, s)) return refuse(400, badRequest);
  env.settings.applySettings(s.proofsPerEpoch, s.duty, s.autoClaim, s.claimEveryH);
  env.settings.saveSettings();
  return text("ok");
}

/// A claim or withdrawal; they need the chain's parameters, which exist once the chain is bound.
Reply rewardTxRoute(ConsoleEnv& env, Result<std::string> (*operation)(RewardEnv&)) {
  auto chain = env.chain.params();
  if (!chain) return refuse(400, "连不上 BNB Chain：" + env.session.chainErr());
  RewardEnv renv{env.rpc,    *chain,  env.session, env.settings,
                 env.sender, env.log, env.rewards, env.rewardWake};
  auto result = operation(renv);
  if (!result) return refuse(400, result.error().text);
  return text(*result);
}

Reply refreshRoute(ConsoleEnv& env) {
  env.rewards.setScannedWallet(std::nullopt);
  (void)env.rewardWake.signal();
  (void)env.gasWake.signal();
  return text("ok");
}

Reply pageRoute(std::string_view path) {
  if (path != "/") return refuse(404, "404 page not found");
  return {200, std::string(consolePage()), "text/html; charset=utf-8", true};
}

}  // namespace

Reply route(ConsoleEnv& env, std::string_view path, std::string_view body) {
  if (path == "/api/state") return jsonReply(stateDocument(gatherState(env)));
  if (path == "/api/key") return keyRoute(env, body);
  if (path == "/api/key/delete") {
    env.keys.deleteKey();
    return text("ok");
  }
  if (path == "/api/start") return startRoute(env);
  if (path == "/api/stop") {
    stopAll(env.session, env.log, "你点了停止");
    return text("ok");
  }
  if (path == "/api/settings") return settingsRoute(env, body);
  if (path == "/api/claim") return rewardTxRoute(env, doClaim);
  if (path == "/api/withdraw") return rewardTxRoute(env, doWithdraw);
  if (path == "/api/refresh") return refreshRoute(env);
  return pageRoute(path);
}

// --- server ------------------------------------------------------------------------------

namespace {

/// One thread per connection, as many as there are connections: a claim that waits minutes for
/// its receipt must not hold back the page's state requests. stop() waits for them all.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++active_;
    }
    std::thread([this, task = std::move(fn)]() mutable {
      task();
      task = nullptr;  // before the count drops: nothing of this thread outlives shutdown()
      std::lock_guard lock(mu_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  std::mutex mu_;  // guards active_ only
  std::condition_variable idle_;
  std::size_t active_ = 0;
};

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (reply.noStore) res.set_header("Cache-Control", "no-store");
  if (reply.contentType.starts_with("text/plain")) res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(reply.body, reply.contentType);
}

}  // namespace

struct ConsoleServer::Impl {
  httplib::Server server;
  Guard guard{0};  // replaced once the port is bound
};

ConsoleServer::ConsoleServer(ConsoleEnv& env, int port) : impl_(std::make_unique<Impl>()), port_(port) {
  auto& srv = impl_->server;
  srv.new_task_queue = [] { return new ThreadPerConnection; };
  // Not the library's default: it sets port reuse, with which a second miner would bind the
  // same port beside the first instead of finding it taken.
  srv.set_socket_options(
      [](socket_t sock) { platform::setListenerOptions(static_cast<std::uintptr_t>(sock)); });
  auto handler = [this, &env](const httplib::Request& req, httplib::Response& res) {
    // The library hands out header values as copies: they live here while the guard looks.
    const std::string host = req.get_header_value("Host");
    const std::string origin = req.get_header_value("Origin");
    const std::string consoleHeader = req.get_header_value("X-LS");
    RequestHead head{req.method, req.path, host, origin, std::nullopt};
    if (req.has_header("X-LS")) head.consoleHeader = consoleHeader;
    if (auto refusal = impl_->guard.check(head)) {
      send(res, refuse(refusal->status, refusal->text));
      return;
    }
    send(res, route(env, req.path, req.body));
  };
  // The route table does its own matching by exact path; every method reaches the guard.
  srv.Get(".*", handler);
  srv.Post(".*", handler);
  srv.Put(".*", handler);
  srv.Patch(".*", handler);
  srv.Delete(".*", handler);
  srv.Options(".*", handler);
}

ConsoleServer::~ConsoleServer() {
  stop();
}

bool ConsoleServer::bind() {
  auto& srv = impl_->server;
  if (port_ == 0) {
    port_ = srv.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
  } else if (!srv.bind_to_port("127.0.0.1", port_)) {
    return false;
  }
  impl_->guard = Guard(port_);
  return true;
}

void ConsoleServer::run() {
  (void)impl_->server.listen_after_bind();
}

bool ConsoleServer::running() const {
  return impl_->server.is_running();
}

void ConsoleServer::stop() {
  impl_->server.stop();
}

void serve(ConsoleEnv& env, int port) {
  ConsoleServer server(env, port);
  if (!server.bind()) {
    env.log.logf("端口 %d 被占用（可能已经开着一个挖矿器），直接打开网页。", port);
    platform::openBrowser(format("http://127.0.0.1:%d", port));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::fflush(nullptr);
    // The other tasks are still running; ending at once skips destructors they may be using.
    std::_Exit(1);
  }
  server.run();
  // A failed serving loop ends this task only; the miner goes on without its console.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void openConsoleLater(int port) {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  platform::openBrowser(format("http://127.0.0.1:%d", port));
}

}  // namespace cairn
