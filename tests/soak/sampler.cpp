/*
 * Polls the rigs and the chain from one background thread and appends what it finds to the run
 * log. A pass samples the rigs whose miner is alive, then looks at the pool; every fifth pass, the
 * first included, adds process figures from /proc and the size of the record file. Rigs, chain and
 * log are held by pointer or reference, so they must outlive the sampler.
 */
#include "sampler.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/messages_zh.hpp"

namespace cairn::soak {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int processEvery = 5;  // samples of the state document per sample of the process

}  // namespace

long processFigure(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

double processorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its closing parenthesis.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) user = std::stoull(field);
    if (n == 15) system = std::stoull(field);
  }
  // Both counts are in clock ticks: 250 user and 50 system at 100 ticks a second make 3 s.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Sampler::Sampler(std::vector<Rig*> rigs, const testing::DevnetChain& chain, const Address& wallet,
                 RunLog& log)
    : rigs_(std::move(rigs)),
      chain_(chain),
      wallet_(wallet),
      log_(log),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

void Sampler::run(const std::stop_token& stop) {
  for (int n = 0; !stop.stop_requested(); ++n) {
    const auto next = std::chrono::steady_clock::now() + 1s;
    for (Rig* rig : rigs_) sampleRig(*rig, n % processEvery == 0);
    samplePool();
    // Waits out what is left of the second counted from the pass's start. A pass that overran goes
    // straight on to the next, and missed seconds are not made up.
    std::this_thread::sleep_until(next);
  }
}

void Sampler::sampleRig(Rig& rig, bool withProcess) {
  const pid_t pid = rig.pid();
  if (pid <= 0) return;
  json sample = {{"rig", rig.setup().name},
                 {"life", rig.life()},
                 {"t", log_.now()},
                 {"cpuSeconds", processorSeconds(pid)}};
  if (auto text = rig.stateText()) {
    auto doc = json::parse(*text, nullptr, false);
    if (doc.is_object()) {
      std::int64_t found = 0;
      // An empty worker list must not count as mining, which the loop alone would report. One
      // device in another state is enough to clear the flag.
      bool mining = !doc["workers"].empty();
      for (const auto& w : doc["workers"]) {
        found += w.value("found", std::int64_t{0});
        mining = mining && w.value("status", "") == zh::statusMining;
      }
      sample.update({{"docBytes", text->size()},
                     {"avgRate", doc.value("avgRate", 0.0)},
                     {"instRate", doc.value("instRate", 0.0)},
                     {"accepted", doc.value("accepted", std::int64_t{0})},
                     {"rejected", doc.value("rejected", std::int64_t{0})},
                     {"stale", doc.value("stale", std::int64_t{0})},
                     {"removed", doc.value("removed", std::int64_t{0})},
                     {"paused", doc.value("paused", false)},
                     // The gas monitor's pause for a quote above the ceiling, where the program has one.
                     {"gasPriceHigh", doc.value("gasPriceHigh", false)},
                     {"found", found},
                     {"mining", mining}});
    }
  }
  if (withProcess) {
    sample["rssKiB"] = processFigure(pid, "VmRSS");
    sample["threads"] = processFigure(pid, "Threads");
    std::error_code ec;
    const auto size = std::filesystem::file_size(rig.file("cairnrig-log.txt"), ec);
    sample["logBytes"] = ec ? 0 : size;
  }
  // Added even when the console gave no document; such a sample still has the life and processor
  // time, but no rates or counters.
  log_.add("samples", std::move(sample));
}

void Sampler::samplePool() {
  auto pool = chain_.ask("txpool_content", json::array());
  if (!pool || !pool->is_object()) return;
  const auto& queued = (*pool)["queued"];
  if (!queued.is_object() || !queued.contains(wallet_.text())) return;
  json nonces = json::array();
  // The nonces are the object's keys in decimal text, so "7" and "8" are logged as 7 and 8. A gap
  // that lasts is logged again on later passes.
  for (const auto& [nonce, tx] : queued[wallet_.text()].items()) nonces.push_back(std::stoull(nonce));
  if (!nonces.empty()) log_.add("poolGaps", {{"queued", nonces}});
}

}  // namespace cairn::soak
