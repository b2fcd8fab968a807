#include "fault_proxy.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/hex.hpp"
#include "base/keccak.hpp"

namespace cairn::testing {

namespace {

using nlohmann::json;

// Stalled and held answers each keep a worker; httplib's default pool (8 here) would
// leave later requests queued behind them, which is not the fault a test asked for.
constexpr std::size_t workerThreads = 64;

// The node is ours and on loopback; these only bound a proxy whose node hangs.
constexpr time_t nodeConnectLimitS = 5;
constexpr time_t nodeReadLimitS = 60;

// Hashes, nulls and the nodes' errors fit; receipts and blocks do not.
constexpr std::size_t shortAnswerMax = 160;

/// httplib gives a handler no hold on its socket, so the connection is found by its two
/// ports among the process's descriptors and shut down: the client reads an empty reply.
/// httplib still owns the descriptor and closes it; its own write fails quietly after this.
void closeWithoutAnswer(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
      continue;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // The server's end: its own port is the proxy's, its peer's port the client's.
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

std::string reason(int status) {
  switch (status) {
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

json rpcAnswer(const json& id, const json& result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

std::string quantity(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

json memberOr(const json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? json() : *it;
}

/// The hash of the raw transaction in the first parameter, null when there is none.
json rawTxHash(const json& params) {
  if (!params.is_array() || params.empty() || !params[0].is_string()) return nullptr;
  auto raw = cairn::parseHex(params[0].get<std::string>());
  if (!raw) return nullptr;
  return "0x" + cairn::toHex(cairn::keccak(*raw));
}

}  // namespace

Fault passThrough() {
  return {};
}

Fault dropConnection() {
  return {.kind = FaultKind::drop, .forward = false};
}

Fault httpStatus(int status) {
  return {.kind = FaultKind::status,
          .forward = false,
          .status = status,
          .body = std::to_string(status) + " " + reason(status),
          .contentType = "text/plain"};
}

Fault garbage(std::string body) {
  return {.kind = FaultKind::status,
          .forward = false,
          .status = 200,
          .body = std::move(body),
          .contentType = "text/html"};
}

Fault fixedResult(nlohmann::json value) {
  return {.kind = FaultKind::result, .forward = false, .result = std::move(value)};
}

Fault nullResult() {
  return fixedResult(nullptr);
}

Fault stall(std::chrono::milliseconds d) {
  return {.kind = FaultKind::drop, .forward = false, .delay = d};
}

Fault swallowAnswer() {
  return {.kind = FaultKind::drop, .forward = true};
}

Fault lateAnswer(std::chrono::milliseconds d) {
  return {.kind = FaultKind::pass, .forward = true, .delay = d};
}

Fault staleCount(std::uint64_t behind) {
  return {.kind = FaultKind::count, .forward = true, .value = behind};
}

Fault fixedCount(std::uint64_t value) {
  return {.kind = FaultKind::count, .forward = false, .value = value};
}

Fault holdAnswer(std::chrono::milliseconds bound) {
  return {.kind = FaultKind::hold, .forward = true, .delay = bound};
}

Fault swallowBroadcast() {
  return {.kind = FaultKind::txHash, .forward = false};
}

Fault actOnNode(std::function<void(const nlohmann::json& params, const std::string& nodeAnswer)> act) {
  return {.kind = FaultKind::acted, .forward = true, .act = std::move(act)};
}

FaultProxy::FaultProxy(std::string upstream) : server_(std::make_unique<httplib::Server>()) {
  // The node's URL, split once: scheme, host, port, path.
  constexpr std::string_view scheme = "http://";
  if (!upstream.starts_with(scheme))
    throw std::invalid_argument("fault proxy: upstream is not http://: " + upstream);
  auto rest = upstream.substr(scheme.size());
  auto slash = rest.find('/');
  auto hostPort = rest.substr(0, slash);
  upstreamPath_ = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = hostPort.rfind(':');
  if (colon == std::string::npos)
    throw std::invalid_argument("fault proxy: upstream has no port: " + upstream);
  upstreamHost_ = hostPort.substr(0, colon);
  upstreamPort_ = std::stoi(hostPort.substr(colon + 1));

  server_->new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };
  // One request per connection: an idle kept-alive connection would hold up stop(),
  // and each request's fault is then its own connection's.
  server_->set_keep_alive_max_count(1);
  // ".*" also catches the absolute URLs a client sends when the proxy plays its HTTP proxy.
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fault proxy: no free port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for the workers, which the stop above has woken out of every stall and hold.
  server_->stop();
  thread_.join();
}

std::string FaultProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void FaultProxy::on(const std::string& method, std::size_t nth, Fault f, std::size_t times) {
  std::lock_guard lock(mu_);
  rules_.push_back({method, nth, nth + times - 1, std::move(f)});
}

void FaultProxy::always(const std::string& method, Fault f) {
  std::lock_guard lock(mu_);
  rules_.push_back({method, 1, std::numeric_limits<std::size_t>::max(), std::move(f)});
}

void FaultProxy::clearFaults() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

std::vector<ProxyCall> FaultProxy::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<ProxyCall> FaultProxy::callsFrom(std::size_t first) const {
  std::lock_guard lock(mu_);
  if (first >= calls_.size()) return {};
  return {calls_.begin() + static_cast<std::ptrdiff_t>(first), calls_.end()};
}

std::size_t FaultProxy::count(const std::string& method) const {
  std::lock_guard lock(mu_);
  if (method.empty()) return calls_.size();
  auto it = perMethod_.find(method);
  return it == perMethod_.end() ? 0 : it->second;
}

void FaultProxy::handle(const httplib::Request& req, httplib::Response& res) {
  auto doc = json::parse(req.body, nullptr, false);
  if (doc.is_array() && !doc.empty()) return handleBatch(req, res, doc);

  ProxyCall call{.method = "",
                 .params = memberOr(doc, "params"),
                 .id = memberOr(doc, "id"),
                 .body = req.body,
                 .at = std::chrono::steady_clock::now()};
  if (auto m = memberOr(doc, "method"); m.is_string()) call.method = m.get<std::string>();

  std::size_t index = 0;
  Fault f;
  {
    std::lock_guard lock(mu_);
    call.nth = ++perMethod_[call.method];
    index = calls_.size();
    const std::size_t overall = index + 1;
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      const bool methodMatches = it->method.empty() || it->method == call.method;
      const std::size_t n = it->method.empty() ? overall : call.nth;
      if (methodMatches && n >= it->first && n <= it->last) {
        f = it->f;
        break;
      }
    }
    call.met = f.kind;
    call.forwarded = f.forward;
    calls_.push_back(call);
    // Registered before the node is asked, so a later request that is answered first still releases it.
    if (f.kind == FaultKind::hold) held_[index] = false;
  }

  NodeAnswer node;
  if (f.forward) node = forward(req.body);
  if (!waitToAnswer(index, f)) {
    closeWithoutAnswer(req);
    return;
  }
  if (f.forward && node.status == 0 && f.kind != FaultKind::drop) {
    return answer(res, index, 502, "fault proxy: node unreachable", "text/plain");
  }

  switch (f.kind) {
    case FaultKind::acted:
      f.act(call.params, node.body);
      return answer(res, index, node.status, node.body, node.contentType);
    case FaultKind::pass:
    case FaultKind::hold:
      return answer(res, index, node.status, node.body, node.contentType);
    case FaultKind::txHash:
      return answer(res, index, 200, rpcAnswer(call.id, rawTxHash(call.params)).dump(), "application/json");
    case FaultKind::drop:
      closeWithoutAnswer(req);
      return;
    case FaultKind::status:
      return answer(res, index, f.status, f.body, f.contentType);
    case FaultKind::result:
      return answer(res, index, 200, rpcAnswer(call.id, f.result).dump(), "application/json");
    case FaultKind::count: {
      std::uint64_t value = f.value;
      if (f.forward) {
        auto result = memberOr(json::parse(node.body, nullptr, false), "result");
        // A node answer without a quantity goes back unchanged: there is nothing to make stale.
        if (!result.is_string()) return answer(res, index, node.status, node.body, node.contentType);
        std::uint64_t current = std::stoull(result.get<std::string>(), nullptr, 16);
        value = current > f.value ? current - f.value : 0;
      }
      return answer(res, index, 200, rpcAnswer(call.id, quantity(value)).dump(), "application/json");
    }
  }
}

void FaultProxy::handleBatch(const httplib::Request& req, httplib::Response& res, const json& batch) {
  // The program sends no batches; one is recorded element by element and passed through unscripted.
  std::size_t first = 0;
  {
    std::lock_guard lock(mu_);
    first = calls_.size();
    for (const auto& element : batch) {
      ProxyCall call{.method = "",
                     .params = memberOr(element, "params"),
                     .id = memberOr(element, "id"),
                     .body = req.body,
                     .forwarded = true,
                     .at = std::chrono::steady_clock::now()};
      if (auto m = memberOr(element, "method"); m.is_string()) call.method = m.get<std::string>();
      call.nth = ++perMethod_[call.method];
      calls_.push_back(std::move(call));
    }
  }
  auto node = forward(req.body);
  if (node.status == 0)
    return answer(res, first, 502, "fault proxy: node unreachable", "text/plain", batch.size());
  answer(res, first, node.status, node.body, node.contentType, batch.size());
}

FaultProxy::NodeAnswer FaultProxy::forward(const std::string& body) const {
  httplib::Client client(upstreamHost_, upstreamPort_);
  client.set_connection_timeout(nodeConnectLimitS);
  client.set_read_timeout(nodeReadLimitS);
  auto r = client.Post(upstreamPath_.c_str(), body, "application/json");
  if (!r) return {};
  return {r->status, r->body, r->get_header_value("Content-Type")};
}

bool FaultProxy::waitToAnswer(std::size_t seq, const Fault& f) {
  std::unique_lock lock(mu_);
  const auto until = std::chrono::steady_clock::now() + f.delay;
  if (f.kind == FaultKind::hold) {
    wake_.wait_until(lock, until, [&] { return stopping_ || held_[seq]; });
    held_.erase(seq);
  } else if (f.delay.count() > 0) {
    wake_.wait_until(lock, until, [&] { return stopping_; });
  }
  return !stopping_;
}

void FaultProxy::answer(httplib::Response& res, std::size_t callIndex, int status, std::string body,
                        const std::string& contentType, std::size_t elements) {
  {
    // Noted before a byte leaves, so a client that has its answer also sees its order.
    std::lock_guard lock(mu_);
    ++answeredCount_;
    for (std::size_t i = 0; i < elements; ++i) calls_[callIndex + i].answered = answeredCount_;
    if (elements == 1 && body.size() <= shortAnswerMax) calls_[callIndex].shortAnswer = body;
  }
  res.status = status;
  auto text = std::make_shared<std::string>(std::move(body));
  // The releaser runs once httplib has written the whole answer to the socket, so a held
  // answer is let go only after the later one has really left.
  res.set_content_provider(
      text->size(), contentType.empty() ? "application/json" : contentType,
      [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, length);
      },
      [this, callIndex](bool) { releaseHeldBefore(callIndex); });
}

void FaultProxy::releaseHeldBefore(std::size_t callIndex) {
  {
    std::lock_guard lock(mu_);
    for (auto& [index, released] : held_)
      if (index < callIndex) released = true;
  }
  wake_.notify_all();
}

}  // namespace cairn::testing
