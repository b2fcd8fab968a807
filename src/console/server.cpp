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

}  // namespace

struct ConsoleServer::Impl {
  httplib::Server server;
  Guard guard{0};  // replaced once the port is bound
  // The library's stop() ends only a loop that has started: these three let a stop that comes
  // before run() listens keep it from listening at all (sequentially consistent, see stop()).
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> runEntered{false};
  std::atomic<bool> runLeft{false};

  /// Answers from the request's head alone, unless it is a POST to one of the routes with a body
  /// to read: everything but those is done before the library would read a body or match a path.
  httplib::Server::HandlerResponse admit(ConsoleEnv& env, const httplib::Request& req,
                                         httplib::Response& res) const {
    using enum httplib::Server::HandlerResponse;
    // The library hands out header values as copies: they live here while the guard looks.
    const std::string host = req.get_header_value("Host");
    const std::string origin = req.get_header_value("Origin");
    const std::string consoleHeader = req.get_header_value("X-LS");
    const std::string fetchSite = req.get_header_value("Sec-Fetch-Site");
    RequestHead head{req.method, req.path, host, origin, std::nullopt, fetchSite};
    if (req.has_header("X-LS")) head.consoleHeader = consoleHeader;
    if (auto refusal = guard.check(head)) {
      refuse(res, *refusal);
      return Handled;
    }
    auto body = declaredBody({headerValues(req, "Content-Length"), headerValues(req, "Transfer-Encoding")});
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
};

ConsoleServer::ConsoleServer(ConsoleEnv& env, int port) : impl_(std::make_unique<Impl>()), port_(port) {
  auto& srv = impl_->server;
  srv.new_task_queue = [] { return new httplib::ThreadPool(consoleThreads); };
  srv.set_keep_alive_max_count(1);
  srv.set_keep_alive_timeout(idleLimitS);
  srv.set_read_timeout(readLimitS, 0);
  srv.set_write_timeout(writeLimitS, 0);
  // Not the library's default: it sets port reuse, with which a second miner would bind the
  // same port beside the first instead of finding it taken.
  srv.set_socket_options(
      [](socket_t sock) { platform::setListenerOptions(static_cast<std::uintptr_t>(sock)); });
  srv.set_pre_routing_handler([this, &env](const httplib::Request& req, httplib::Response& res) {
    return impl_->admit(env, req, res);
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
  impl_->runEntered = true;
  if (!impl_->stopAsked) (void)impl_->server.listen_after_bind();
  impl_->runLeft = true;
}

bool ConsoleServer::running() const {
  return impl_->server.is_running();
}

void ConsoleServer::stop() {
  if (impl_->stopAsked.exchange(true)) return;
  // A run() that has not yet read stopAsked will not listen. One that read it before this call
  // set it is about to listen, or listens: wait the moment until its loop runs, then end it.
  while (impl_->runEntered && !impl_->runLeft) {
    if (impl_->server.is_running()) {
      impl_->server.stop();
      return;
    }
    std::this_thread::yield();
  }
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
