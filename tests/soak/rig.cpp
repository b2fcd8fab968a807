/*
 * Runs one program life after another behind its proxies and talks to it over HTTP on the local
 * console port. start builds the environment and creates the process object; kill and stop take
 * that object out again, after which pid gives -1 and console requests fail at once until the next
 * start. The mutex covers just the process object and the life number, so requests and waits for
 * an exit run outside it. A fresh rig is taken through start, setUp, pressStart and waitMining in
 * that order.
 */
#include "rig.hpp"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/messages_zh.hpp"

namespace cairn::soak {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// A count of zero or less still makes one proxy, because activeProxy takes the front of the list
// without checking that there is one.
Rig::Rig(RigSetup setup) : setup_(std::move(setup)) {
  for (int i = 0; i < std::max(setup_.endpoints, 1); ++i)
    proxies_.push_back(std::make_unique<testing::FaultProxy>(setup_.chainUrl));
}

testing::FaultProxy& Rig::activeProxy() {
  // Enough of the newest requests to find one that is not a broadcast.
  constexpr std::size_t recent = 40;
  testing::FaultProxy* active = proxies_.front().get();
  std::chrono::steady_clock::time_point newest{};
  // Looks at the tail of each proxy's record: with 100 requests it reads from index 60, with 40 or
  // fewer from 0. The strict comparison leaves the earlier proxy in place on equal times.
  for (const auto& p : proxies_) {
    const std::size_t n = p->count();
    for (const auto& c : p->callsFrom(n > recent ? n - recent : 0))
      if (c.method != "eth_sendRawTransaction" && c.at > newest) {
        newest = c.at;
        active = p.get();
      }
  }
  return *active;
}

std::vector<std::pair<std::size_t, testing::ProxyCall>> Rig::calls() const {
  std::vector<std::pair<std::size_t, testing::ProxyCall>> all;
  for (std::size_t i = 0; i < proxies_.size(); ++i)
    for (auto& c : proxies_[i]->calls()) all.emplace_back(i, std::move(c));
  // By time, calls of equal time in the order they were listed. Not stable_sort: libstdc++ 12
  // builds it on a deprecated buffer, which clang refuses.
  std::vector<std::size_t> order(all.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indices are sorted instead of the calls, and the index breaks ties: times 5, 3, 5 give the
  // order 1, 0, 2. The calls are moved out only afterwards, since the comparison still reads them.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return std::tie(all[a].second.at, a) < std::tie(all[b].second.at, b);
  });
  std::vector<std::pair<std::size_t, testing::ProxyCall>> sorted;
  sorted.reserve(all.size());
  for (std::size_t k : order) sorted.push_back(std::move(all[k]));
  return sorted;
}

void Rig::start(const std::string& program) {
  std::lock_guard lock(mu_);
  ++life_;
  std::string endpoints;
  for (const auto& p : proxies_) endpoints += (endpoints.empty() ? "" : ",") + p->url();
  std::map<std::string, std::string> env{
      {"CAIRN_DIR", setup_.dir},
      {"CAIRN_RPC", endpoints},
      {"CAIRN_CL_DEVICE_TYPE", "cpu"},
      {"CAIRN_TEST_DIFFICULTY", setup_.difficulty},
      {"XDG_CONFIG_HOME", setup_.configHome},
      {"POCL_MAX_PTHREAD_COUNT", "1"},
      // PoCL keeps its compiled kernels in the run's folder, not in the user's cache.
      {"POCL_CACHE_DIR", file("pocl-cache")},
  };
  std::string devices = "pthread";
  for (int i = 1; i < setup_.devices; ++i) devices += " pthread";
  env["POCL_DEVICES"] = devices;
  run_ =
      std::make_unique<testing::ProgramRun>(program, env, file("output-" + std::to_string(life_) + ".txt"));
}

void Rig::kill() {
  std::unique_ptr<testing::ProgramRun> ended;
  {
    std::lock_guard lock(mu_);
    // Only the handover happens under the lock; ending the process outside it keeps pid, life and
    // consolePort from waiting for the reaping.
    ended = std::move(run_);
  }
  // Its destructor sends SIGKILL and reaps the process.
  ended.reset();
}

Rig::Stopped Rig::stop(std::chrono::seconds limit) {
  std::unique_ptr<testing::ProgramRun> ended;
  {
    std::lock_guard lock(mu_);
    ended = std::move(run_);
  }
  if (!ended) return {};
  const auto begin = std::chrono::steady_clock::now();
  ended->signal(SIGTERM);
  Stopped s{ended->waitExitFor(limit), 0};
  // Taken before the process object is destroyed on return, so the seconds leave out the forced
  // end of a program that outran the limit.
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return s;
}

pid_t Rig::pid() {
  std::lock_guard lock(mu_);
  return run_ && run_->alive() ? run_->minerPid() : -1;
}

int Rig::life() const {
  std::lock_guard lock(mu_);
  return life_;
}

std::string Rig::output() const {
  return readText(file("output-" + std::to_string(life()) + ".txt"));
}

int Rig::consolePort() const {
  std::lock_guard lock(mu_);
  return run_ ? run_->consolePort() : 0;
}

ConsoleAnswer Rig::post(const std::string& path, const std::string& body) {
  // The port is copied out under the lock and the request made without it, so a kill can go ahead
  // during a long read.
  const int port = consolePort();
  if (port == 0) return {};
  httplib::Client client("127.0.0.1", port);
  // A claim or withdrawal answers after its receipt, which a fault can hold up for minutes.
  client.set_read_timeout(300s);
  auto r = client.Post(path, {{"X-LS", "1"}}, body, "application/json");
  if (!r) return {};
  return {r->status, r->body};
}

std::optional<std::string> Rig::stateText() {
  const int port = consolePort();
  if (port == 0) return std::nullopt;
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  client.set_read_timeout(10s);
  auto r = client.Get("/api/state");
  if (!r || r->status != 200) return std::nullopt;
  return r->body;
}

bool Rig::setUp(const std::string& privateKey, const RigSettings& s) {
  // Up to 300 tries with 100 ms after each, so at least 30 s before it gives up. If the console is
  // still silent then, the post below returns status 0 and setUp fails.
  for (int i = 0; i < 300 && !stateText(); ++i) std::this_thread::sleep_for(100ms);
  if (post("/api/key", json{{"key", privateKey}}.dump()).status != 200) return false;
  const json settings = {{"proofsPerEpoch", s.proofsPerEpoch},
                         {"duty", s.duty},
                         {"autoClaim", s.autoClaim},
                         {"claimEveryHours", s.claimEveryHours},
                         {"maxGasPriceGwei", s.maxGasPriceGwei}};
  return post("/api/settings", settings.dump()).status == 200;
}

bool Rig::pressStart(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (post("/api/start", "{}").status == 200) return true;
    std::this_thread::sleep_for(2s);
  }
  return false;
}

bool Rig::waitMining(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto text = stateText()) {
      auto doc = json::parse(*text, nullptr, false);
      const auto& workers = doc.is_object() ? doc["workers"] : json();
      // The count must match too, since all_of holds for an empty list. With two devices, one
      // mining and one in another state keeps the wait going.
      if (workers.is_array() && std::ssize(workers) == setup_.devices &&
          std::ranges::all_of(workers,
                              [](const json& w) { return w.value("status", "") == zh::statusMining; }))
        return true;
    }
    std::this_thread::sleep_for(1s);
  }
  return false;
}

}  // namespace cairn::soak
