// A fleet's monitoring host, on this machine's loopback: Debian's Prometheus scrapes two rigs
// through the metrics listeners their config.json opens on 127.0.0.2 and 127.0.0.3, and answers a
// query of the rate of their cards' hash counters; promtool reads their pages as a valid
// exposition. Each rig is the program as makeProgram assembles it, with one card whose search
// the test plays: it adds each batch to the card's count as the worker does.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/messages_zh.hpp"
#include "cairnrig/program.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"

extern char** environ;

namespace cairn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestRoom;

/// Polls `done` every 200 ms until it holds or `limit` passes; whether it held.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  for (const auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

/// A rig whose config.json opens the metrics listener on `ip`, with one card that searches
/// 10^6 nonces a second.
struct Rig {
  Rig(const std::string& name, const std::string& ip)
      : room(name), address(fmt::format("{}:{}", ip, testing::freeLoopbackPort())) {
    EXPECT_TRUE(platform::writeFile(room.file("config.json"),
                                    fmt::format(R"({{"metricsListen": "{}"}})", address), 0644));
    program = makeProgram({.files = room.files,
                           .log = room.log,
                           .rpc = testing::endpointsConfig({testing::closedLoopbackRpc})});
    GpuDevice device;
    device.name = "PoCL " + name;
    Worker& card = program->workers.add(std::move(device));
    program->session.setRunning(true);
    // The program's own run opens the listener; its chain stays out of reach meanwhile.
    running = std::jthread([this](const std::stop_token& stop) { (void)program->run(stop); });
    searching = std::jthread([&card](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        card.locked([](WorkerShared& shared) {
          shared.status = {WorkerState::mining};
          shared.hashrate = 1e6;
          shared.hashes += 100'000;
        });
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  /// The listener's page, as a monitoring host asks for it; "" without an answer.
  std::string page() const {
    const auto colon = address.rfind(':');
    httplib::Client client(address.substr(0, colon), std::stoi(address.substr(colon + 1)));
    auto res = client.Get("/metrics", {{"Host", "rig.example:9108"}});
    return res && res->status == 200 ? res->body : "";
  }

  TestRoom room;
  std::string address;
  std::unique_ptr<Program> program;
  std::jthread running;
  std::jthread searching;
};

/// promtool's verdict on a page: its exit status and what it said.
std::pair<int, std::string> checkMetrics(const std::string& page) {
  const std::string dir = testing::freshDir("promtool");
  if (!platform::writeFile(dir + "/page.txt", page, 0644)) return {-1, "cannot write the page"};
  std::FILE* out =
      ::popen(fmt::format("{} check metrics < {}/page.txt 2>&1", CAIRN_PROMTOOL, dir).c_str(), "r");
  if (out == nullptr) return {-1, "cannot run promtool"};
  std::string said;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) said.append(buf, n);
  const int status = ::pclose(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

/// Prometheus on 127.0.0.1:`port` with a fresh data folder, scraping `targets` every second and
/// nothing else; ended when the test ends.
class Prometheus {
 public:
  Prometheus(int port, const std::vector<std::string>& targets)
      : dir_(testing::freshDir("prometheus")), port_(port) {
    std::string list;
    for (const auto& t : targets) list += (list.empty() ? "\"" : ", \"") + t + "\"";
    const std::string config = fmt::format(
        "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        "scrape_configs:\n  - job_name: cairnrig\n    static_configs:\n      - targets: [{}]\n",
        list);
    EXPECT_TRUE(platform::writeFile(dir_ + "/prometheus.yml", config, 0644));
    const std::vector<std::string> args = {CAIRN_PROMETHEUS, "--config.file=" + dir_ + "/prometheus.yml",
                                           "--storage.tsdb.path=" + dir_ + "/data",
                                           fmt::format("--web.listen-address=127.0.0.1:{}", port),
                                           "--log.level=warn"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/prometheus.log";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (::posix_spawn(&pid_, CAIRN_PROMETHEUS, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Prometheus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Prometheus(const Prometheus&) = delete;
  Prometheus& operator=(const Prometheus&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  /// The result vector of an instant query; empty while it has none or does not answer.
  [[nodiscard]] json query(const std::string& promql) const {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
    if (!res || res->status != 200) return json::array();
    const json body = json::parse(res->body, nullptr, false);
    if (!body.is_object() || body.value("status", "") != "success") return json::array();
    return body["data"]["result"];
  }
  [[nodiscard]] std::string log() const { return platform::readFile(dir_ + "/prometheus.log").value_or(""); }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

TEST(Prometheus, ScrapesTwoRigsThroughTheirListenersAndRatesTheirCards) {
  Rig first("rig-a", "127.0.0.2");
  Rig second("rig-b", "127.0.0.3");
  for (const Rig* rig : {&first, &second}) {
    SCOPED_TRACE(rig->address);
    ASSERT_TRUE(within(15s, [&] { return !rig->page().empty(); }))
        << "the listener from config.json never answered";
    const auto [status, said] = checkMetrics(rig->page());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "") << "promtool's lint";
  }

  Prometheus prometheus(testing::freeLoopbackPort(), {first.address, second.address});
  ASSERT_TRUE(prometheus.started());
  json rates;
  const bool answered = within(90s, [&] {
    rates = prometheus.query("rate(cairnrig_device_hashes_total[5s])");
    return rates.size() == 2;
  });
  ASSERT_TRUE(answered) << rates.dump() << "\n" << prometheus.log();
  std::set<std::string> instances;
  for (const json& series : rates) {
    SCOPED_TRACE(series.dump());
    const json& labels = series["metric"];
    instances.insert(labels.value("instance", ""));
    EXPECT_EQ(labels.value("job", ""), "cairnrig");
    EXPECT_EQ(labels.value("device", ""), "0");
    EXPECT_TRUE(labels.value("name", "").starts_with("PoCL rig-"));
    EXPECT_GT(std::stod(series["value"][1].get<std::string>()), 0) << "the cards search";
  }
  EXPECT_EQ(instances, (std::set<std::string>{first.address, second.address}));
  const json up = prometheus.query("up{job=\"cairnrig\"} == 1");
  EXPECT_EQ(up.size(), 2u) << up.dump();
}

}  // namespace
}  // namespace cairn
