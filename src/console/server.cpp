// The console's loopback server: the listener, its threads, and a request's way to the guard and the routes.

#include "console/server.hpp"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/constants.hpp"
#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "console/guard.hpp"
#include "console/routes.hpp"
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

// --- server ------------------------------------------------------------------------------

namespace {

void answer(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (reply.noStore) res.set_header("Cache-Control", "no-store");
  if (reply.contentType.starts_with("text/plain")) res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(reply.body, reply.contentType);
}

void refuse(httplib::Response& res, const Refusal& refusal) {
  answer(res, errorReply(refusal.status, refusal.text));
}

std::vector<std::string_view> headerValues(const httplib::Request& req, const char* name) {
  std::vector<std::string_view> values;
  auto [first, last] = req.headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.emplace_back(it->second);
  return values;
}

// Idle and slow connections give their thread back within these; the page's own requests are
// sent whole at once. One request per connection: a refused request's body stays unread, and on
// a kept-alive connection the library would read it next as if it were the following request.
constexpr time_t readLimitS = 5;
constexpr time_t writeLimitS = 5;
constexpr time_t idleLimitS = 2;

/// The guard's view of a request's head; the library hands out header values as copies, which
/// live here while the guard looks.
struct HeadCopy {
  explicit HeadCopy(const httplib::Request& req)
      : host(req.get_header_value("Host")),
        origin(req.get_header_value("Origin")),
        consoleHeader(req.get_header_value("X-LS")),
        fetchSite(req.get_header_value("Sec-Fetch-Site")),
        head{req.method, req.path, host, origin, std::nullopt, fetchSite} {
    if (req.has_header("X-LS")) head.consoleHeader = consoleHeader;
  }
  HeadCopy(const HeadCopy&) = delete;
  HeadCopy& operator=(const HeadCopy&) = delete;
  std::string host, origin, consoleHeader, fetchSite;
  RequestHead head;
};

BodyHeaders bodyHeaders(const httplib::Request& req) {
  return {headerValues(req, "Content-Length"), headerValues(req, "Transfer-Encoding")};
}

}  // namespace

/// What both listeners share: a fixed pool of threads, one request per connection, the time
/// limits, and a stop that holds also before run() has started.
struct HttpListener::Impl {
  explicit Impl(std::size_t threads) {
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(idleLimitS);
    server.set_read_timeout(readLimitS, 0);
    server.set_write_timeout(writeLimitS, 0);
    // Not the library's default: it sets port reuse, with which a second miner would bind the
    // same port beside the first instead of finding it taken.
    server.set_socket_options(
        [](socket_t sock) { platform::setListenerOptions(static_cast<std::uintptr_t>(sock)); });
  }

  /// Binds host:port (port 0 picks a free one, written back). False when it cannot be had.
  bool bind(const std::string& host, int& port) {
    if (port == 0) {
      port = server.bind_to_any_port(host);
      return port > 0;
    }
    return server.bind_to_port(host, port);
  }

  void run() {
    runEntered_ = true;
    if (!stopAsked_) (void)server.listen_after_bind();
    runLeft_ = true;
  }

  void stop() {
    if (stopAsked_.exchange(true)) return;
    // A run() that has not yet read stopAsked_ will not listen. One that read it before this call
    // set it is about to listen, or listens: wait the moment until its loop runs, then end it.
    while (runEntered_ && !runLeft_) {
      if (server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::yield();
    }
  }

  httplib::Server server;

 private:
  // The library's stop() ends only a loop that has started: these three let a stop that comes
  // before run() listens keep it from listening at all (sequentially consistent, see stop()).
  std::atomic<bool> stopAsked_{false};
  std::atomic<bool> runEntered_{false};
  std::atomic<bool> runLeft_{false};
};

HttpListener::HttpListener(std::size_t threads, int port)
    : impl_(std::make_unique<Impl>(threads)), port_(port) {}

HttpListener::~HttpListener() {
  stop();
}

bool HttpListener::bindTo(const std::string& host) {
  return impl_->bind(host, port_);
}

void HttpListener::run() {
  impl_->run();
}

bool HttpListener::running() const {
  return impl_->server.is_running();
}

void HttpListener::stop() {
  impl_->stop();
}

namespace {

/// Answers from the request's head alone, unless it is a POST to one of the routes with a body to
/// read: everything but those is done before the library would read a body or match a path.
httplib::Server::HandlerResponse admitToConsole(ConsoleEnv& env, const Guard& guard,
                                                const httplib::Request& req, httplib::Response& res) {
  using enum httplib::Server::HandlerResponse;
  const HeadCopy head(req);
  if (auto refusal = guard.check(head.head)) {
    refuse(res, *refusal);
    return Handled;
  }
  auto body = declaredBody(bodyHeaders(req));
  if (!body) {
    refuse(res, body.error());
    return Handled;
  }
  // Only a POST route reads its body; any other request is answered as it stands.
  if (body->framing == DeclaredBody::Framing::none || req.method != "POST" || !isRoute(req.path) ||
      req.is_multipart_form_data()) {
    answer(res, route(env, req.path, {}));
    return Handled;
  }
  return Unhandled;
}

}  // namespace

ConsoleServer::ConsoleServer(ConsoleEnv& env, int port)
    : HttpListener(consoleThreads, port), guard_(std::make_unique<Guard>(0)) {
  auto& srv = impl_->server;
  srv.set_pre_routing_handler([this, &env](const httplib::Request& req, httplib::Response& res) {
    return admitToConsole(env, *guard_, req, res);
  });
  // Reached only by a POST with a body to one of these exact paths, which admit() has checked:
  // the library's pattern matching never sees a path of a client's choosing.
  auto readThenRoute = [&env](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& read) {
    // Room for the whole limit from the start: the buffer never moves, so wiping it below reaches
    // the only copy of a pasted key that we hold. The library's own 4 KiB read buffer on its
    // stack and the socket's buffers in the system are beyond our reach.
    std::string body;
    body.reserve(consoleBodyLimit);
    const bool whole = read([&](const char* data, std::size_t size) {
      if (size > consoleBodyLimit - body.size()) return false;  // a chunked body past the limit
      body.append(data, size);
      return true;
    });
    if (whole)
      answer(res, route(env, req.path, body));
    else
      refuse(res, {400, zh::badRequest});
    sodium_memzero(body.data(), body.size());
  };
  for (std::string_view path : routePaths) srv.Post(std::string(path), readThenRoute);
}

bool ConsoleServer::bind() {
  if (!bindTo("127.0.0.1")) return false;
  guard_ = std::make_unique<Guard>(port_);
  return true;
}

// --- the listener for /metrics alone ---------------------------------------------------------

MetricsServer::MetricsServer(ConsoleEnv& env, ListenAddress address)
    : HttpListener(metricsThreads, address.port), address_(address) {
  // Every request is answered here, from its head: the library never reads a body nor matches a
  // path for this listener.
  impl_->server.set_pre_routing_handler([&env](const httplib::Request& req, httplib::Response& res) {
    const HeadCopy head(req);
    auto refusal = metricsRefusal(head.head);
    if (!refusal) {
      auto body = declaredBody(bodyHeaders(req));
      if (!body)
        refusal = body.error();
      else if (body->framing != DeclaredBody::Framing::none)
        refusal = Refusal{400, zh::badRequest};
    }
    if (refusal) {
      if (refusal->status == 405) res.set_header("Allow", "GET");
      refuse(res, *refusal);
    } else {
      answer(res, route(env, "/metrics", {}));
    }
    return httplib::Server::HandlerResponse::Handled;
  });
}

bool MetricsServer::bind() {
  return bindTo(address_.host());
}

void metricsListenerLoop(ConsoleEnv& env, const std::stop_token& stop, Clock& clock) {
  ListenAddress current;
  std::unique_ptr<MetricsServer> server;
  std::jthread serving;
  auto close = [&] {
    if (server) server->stop();
    if (serving.joinable()) serving.join();
    server.reset();
  };
  // The address changes only by the settings request, which wakes this task; the long wait is no
  // poll, only a bound on a wake-up lost to a fault of ours.
  for (; !stop.stop_requested(); (void)env.metricsWake.waitFor(clock, std::chrono::hours(1), stop)) {
    const ListenAddress wanted = env.settings.settings().metricsListen;
    if (wanted == current) continue;
    close();
    current = wanted;
    if (!wanted.on()) continue;
    server = std::make_unique<MetricsServer>(env, wanted);
    if (!server->bind()) {
      env.log.logf(zh::metricsListenFailed, wanted.text());
      server.reset();
      continue;
    }
    serving = std::jthread([s = server.get()] { s->run(); });
    env.log.logf(zh::metricsListening, wanted.text());
  }
  close();
}

void showRunningConsole(Log& log, int port) {
  log.logf(zh::portTaken, port);
  platform::openBrowser(fmt::format("http://127.0.0.1:{}", port));
  std::this_thread::sleep_for(std::chrono::seconds(5));
}

void serve(ConsoleServer& server, const std::stop_token& stop) {
  {
    // Runs on the thread that asks the program to stop (or here, at once, if it already has).
    std::stop_callback onStop(stop, [&server] { server.stop(); });
    server.run();
  }
  // A failed serving loop ends the console only; the miner goes on without it until it stops.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  (void)cv.wait(lock, stop, [] { return false; });
}

void openConsoleLater(int port) {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  platform::openBrowser(fmt::format("http://127.0.0.1:{}", port));
}

}  // namespace cairn
