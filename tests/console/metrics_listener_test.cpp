// The listener for a monitoring host over real HTTP on a second loopback address: GET /metrics
// under any Host, every other path and method refused, nothing of the console reachable through
// it; and its task, which follows the setting.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "console/server.hpp"
#include "console_rig.hpp"

namespace cairn {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleRig;

/// "127.0.0.2" stands for the rig's address on its network; the tests' clients come from 127.0.0.1.
constexpr ListenAddress rigAddress{{127, 0, 0, 2}, 0};

/// One request to host:port on a connection of its own, the headers sent as given.
httplib::Result ask(const std::string& host, int port, const std::string& method, const std::string& path,
                    const std::multimap<std::string, std::string>& headers, const std::string& body = "") {
  httplib::Client client(host, port);
  client.set_connection_timeout(2s);
  httplib::Request req;
  req.method = method;
  req.path = path;
  for (const auto& [k, v] : headers) req.headers.emplace(k, v);
  if (!body.empty()) req.body = body;
  return client.send(req);
}

struct ListenerCase {
  std::string name;
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
  int status;
  std::string text;  ///< the whole reply, or "" for a page of metrics
};

class MetricsListener : public ::testing::TestWithParam<ListenerCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.bind());
    serving_ = std::jthread([this] { server_.run(); });
    while (!server_.running()) std::this_thread::yield();
    rig_.session.setRunning(true);
  }
  void TearDown() override { server_.stop(); }

  ConsoleRig rig_;
  MetricsServer server_{rig_.env, rigAddress};
  std::jthread serving_;
};

TEST_P(MetricsListener, OverRealHttp) {
  const auto& c = GetParam();
  auto res = ask("127.0.0.2", server_.port(), c.method, c.path, c.headers, c.body);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, c.status);
  if (c.text.empty()) {
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(res->body.find("# TYPE cairnrig_device_hashes_total counter\n"), std::string::npos)
        << res->body;
  } else if (c.method != "HEAD") {
    EXPECT_EQ(res->body, c.text);
  }
  if (c.status == 405) {
    EXPECT_EQ(res->get_header_value("Allow"), "GET");
  }
  // No request through this listener is an action: mining stays on, the key stays.
  EXPECT_TRUE(rig_.session.running());
}

const std::multimap<std::string, std::string> fleetHost = {{"Host", "192.168.1.5:9108"}};
std::multimap<std::string, std::string> withHost(std::multimap<std::string, std::string> more) {
  more.emplace("Host", "192.168.1.5:9108");
  return more;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetricsListener,
    ::testing::Values(
        ListenerCase{"metrics-for-a-fleet-host", "GET", "/metrics", fleetHost, "", 200, ""},
        ListenerCase{"metrics-by-name", "GET", "/metrics", {{"Host", "rig1.lan:9108"}}, "", 200, ""},
        ListenerCase{"metrics-with-a-query", "GET", "/metrics?x=1", fleetHost, "", 200, ""},
        ListenerCase{"metrics-typed-in-a-browser", "GET", "/metrics", withHost({{"Sec-Fetch-Site", "none"}}),
                     "", 200, ""},
        ListenerCase{"page", "GET", "/", fleetHost, "", 404, "404 page not found\n"},
        ListenerCase{"state-document", "GET", "/api/state", fleetHost, "", 404, "404 page not found\n"},
        ListenerCase{"metrics-folder", "GET", "/metrics/", fleetHost, "", 404, "404 page not found\n"},
        ListenerCase{"metrics-other-case", "GET", "/Metrics", fleetHost, "", 404, "404 page not found\n"},
        ListenerCase{"stop-action", "POST", "/api/stop", withHost({{"X-LS", "1"}}), "{}", 405, "use GET\n"},
        ListenerCase{"key-route", "POST", "/api/key", withHost({{"X-LS", "1"}}), "{\"key\":\"00\"}", 405,
                     "use GET\n"},
        ListenerCase{"key-delete", "POST", "/api/key/delete", withHost({{"X-LS", "1"}}), "{}", 405,
                     "use GET\n"},
        ListenerCase{"post-metrics", "POST", "/metrics", fleetHost, "x", 405, "use GET\n"},
        ListenerCase{"put-metrics", "PUT", "/metrics", fleetHost, "x", 405, "use GET\n"},
        ListenerCase{"delete-metrics", "DELETE", "/metrics", fleetHost, "", 405, "use GET\n"},
        ListenerCase{"options-metrics", "OPTIONS", "/metrics", fleetHost, "", 405, "use GET\n"},
        ListenerCase{"head-metrics", "HEAD", "/metrics", fleetHost, "", 405, "use GET\n"},
        ListenerCase{"get-with-a-body", "GET", "/metrics", withHost({{"Content-Length", "5"}}), "hello", 400,
                     std::string(zh::badRequest) + "\n"},
        ListenerCase{"get-chunked", "GET", "/metrics", withHost({{"Transfer-Encoding", "chunked"}}), "", 400,
                     std::string(zh::badRequest) + "\n"},
        // A web page that renamed itself to the rig's address is same-origin to the browser; its
        // requests still carry the browser's marks.
        ListenerCase{"page-of-another-site", "GET", "/metrics", withHost({{"Origin", "http://evil.example"}}),
                     "", 403, "forbidden\n"},
        ListenerCase{"page-same-origin", "GET", "/metrics", withHost({{"Sec-Fetch-Site", "same-origin"}}), "",
                     403, "forbidden\n"},
        ListenerCase{"page-cross-site", "GET", "/metrics", withHost({{"Sec-Fetch-Site", "cross-site"}}), "",
                     403, "forbidden\n"}),
    testing::CaseName{});

/// Waits at most `limit` for a log line holding `text`.
bool logged(ConsoleRig& rig, const std::string& text, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& line : rig.room.log.logLines())
      if (line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

/// Whether host:port answers GET /metrics within `limit` (false once it refuses throughout).
bool answers(const std::string& host, int port, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto res = ask(host, port, "GET", "/metrics", fleetHost);
    if (res && res->status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

/// Whether host:port stops taking connections within `limit`.
bool closes(const std::string& host, int port, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!ask(host, port, "GET", "/metrics", fleetHost)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Off by default; opened, moved and closed as the settings request changes it, without a
// restart; an address that cannot be had is logged and the rest goes on.
TEST(MetricsListenerTask, FollowsTheSetting) {
  ConsoleRig rig;
  const int first = testing::freeLoopbackPort();
  const int second = testing::freeLoopbackPort();
  std::stop_source stop;
  std::jthread task([&] { metricsListenerLoop(rig.env, stop.get_token(), systemClock()); });
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(rig.room.log.logLines().empty()) << "nothing opened while the setting names nothing";

  auto set = [&](const std::string& text) {
    auto res = rig.post("/api/settings", fmt::format(R"({{"metricsListen":"{}"}})", text));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  };
  const std::string at = fmt::format("127.0.0.2:{}", first);
  set(at);
  EXPECT_TRUE(logged(rig, fmt::format(zh::metricsListening, at), 10s));
  EXPECT_TRUE(answers("127.0.0.2", first, 5s));
  EXPECT_FALSE(ask("127.0.0.1", first, "GET", "/metrics", fleetHost)) << "only on the address it names";

  const std::string moved = fmt::format("127.0.0.3:{}", second);
  set(moved);
  EXPECT_TRUE(logged(rig, fmt::format(zh::metricsListening, moved), 10s));
  EXPECT_TRUE(answers("127.0.0.3", second, 5s));
  EXPECT_TRUE(closes("127.0.0.2", first, 5s));

  // The console's own port is taken: the listener cannot have it, the console goes on.
  const std::string taken = fmt::format("127.0.0.1:{}", rig.server->port());
  set(taken);
  EXPECT_TRUE(logged(rig, fmt::format(zh::metricsListenFailed, taken), 10s));
  EXPECT_TRUE(closes("127.0.0.3", second, 5s));
  auto console = rig.request("GET", "/api/state", {});
  ASSERT_TRUE(console);
  EXPECT_EQ(console->status, 200);

  set(at);
  EXPECT_TRUE(answers("127.0.0.2", first, 10s));
  stop.request_stop();
  task.join();
  EXPECT_FALSE(ask("127.0.0.2", first, "GET", "/metrics", fleetHost)) << "closed with the program";
}

}  // namespace
}  // namespace cairn
