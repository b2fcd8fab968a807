#include "soak.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "chain_faults.hpp"
#include "devnet_chain.hpp"
#include "file_checks.hpp"
#include "kills.hpp"
#include "proxy_faults.hpp"
#include "rig.hpp"
#include "run_log.hpp"
#include "sampler.hpp"
#include "schedule.hpp"
#include "test_data.hpp"

namespace cairn::soak {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The rate before the faults and after them are each the program's average of a whole minute.
constexpr auto quietMinute = 60s;
/// The rigs' last transactions reach their receipts before the rigs stop.
constexpr auto settle = 30s;
/// A stopped rig lets its transaction in flight reach its receipt or deadline first; past this
/// it is killed (Windows ends a closed console's process about 5 s after the close).
constexpr auto stopLimit = 20s;
/// Epochs of 60 s with 30 s of grace, on a 2^16-element table a processor device builds in a second.
constexpr const char* chainShape =
    "--epochLength 60 --submissionGrace 30 --tableSize 65536 --targetSubmissions 0";
/// Genesis lies three hours back: there are epochs claimable for over an hour to book work in.
constexpr std::int64_t genesisBack = 3 * 3600;
/// Faults stop this long before the run's end: the quiet minute, the settling and the check.
constexpr auto closing = 150s;

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// Everything the lanes share.
struct Run {
  const SoakOptions& options;
  RunLog& log;
  Pace pace;
  Clock::time_point budgetEnd;
  std::vector<std::unique_ptr<Rig>>& rigs;
  ChainFaults& chainFaults;
  KillEnv& killEnv;

  [[nodiscard]] bool timeLeft() const { return Clock::now() < budgetEnd; }
};

/// A line on standard output for whoever watches a long run.
void announce(const Run& run, const std::string& lane, Step step) {
  std::printf("soak: %5.0f s  %-5s %s\n", run.log.now(), lane.c_str(), std::string(stepName(step)).c_str());
  std::fflush(stdout);
}

/// Presses withdraw on every rig at the same moment, as a user with two rigs might.
void withdrawEverywhere(Run& run) {
  const double begin = run.log.now();
  std::vector<std::jthread> presses;
  for (auto& rig : run.rigs)
    presses.emplace_back([&run, r = rig.get()] {
      const double t = run.log.now();
      auto answer = r->post("/api/withdraw", "{}");
      run.log.add("withdrawals",
                  {{"rig", r->setup().name}, {"t", t}, {"status", answer.status}, {"answer", answer.body}});
    });
  presses.clear();
  run.log.add("faults", {{"kind", stepName(Step::withdraw)},
                         {"target", "both"},
                         {"begin", begin},
                         {"end", run.log.now()},
                         {"injected", true}});
}

void chainLane(Run& run, std::mt19937_64 rng) {
  for (int round = 0; round == 0 || run.timeLeft(); ++round) {
    for (Step step : chainRound(rng)) {
      if (round > 0 && !run.timeLeft()) return;
      std::this_thread::sleep_for(gapBefore(rng, run.pace));
      announce(run, "chain", step);
      switch (step) {
        case Step::chainRestart:
          run.chainFaults.restart(run.pace.chainDown);
          break;
        case Step::reorg:
          run.chainFaults.reorgAfterWalletTx(1, false);
          break;
        case Step::rollback:
          run.chainFaults.reorgAfterWalletTx(2, true);
          break;
        case Step::balanceDrain:
          run.chainFaults.drainBalance(run.pace.drain);
          break;
        case Step::baseFee:
          run.chainFaults.raiseBaseFee(run.pace.baseFee);
          break;
        default:
          withdrawEverywhere(run);
          break;
      }
    }
  }
}

/// One step of a rig's lane; whether it was injected.
bool deal(Run& run, Rig& rig, Step step, std::mt19937_64& rng) {
  announce(run, rig.setup().name, step);
  if (step == Step::killInReceiptWait || step == Step::killAtRandom)
    return killAndRestart(rig, step, run.killEnv, rng);
  return injectProxyFault(rig, step, run.pace, run.killEnv.chain, run.log);
}

/// The rig's lane. Its rounds with a kill alternate with the other rig's (`killParity`), so that
/// one rig mines on while the other restarts; the first kill comes in a receipt wait.
void rigLane(Run& run, Rig& rig, int killParity, std::mt19937_64 rng) {
  for (int round = 0; round == 0 || run.timeLeft(); ++round) {
    std::optional<Step> kill;
    if (round % 2 == killParity) kill = round == 0 ? Step::killInReceiptWait : Step::killAtRandom;
    std::vector<Step> missed;
    for (Step step : rigRound(rng, kill)) {
      if (round > 0 && !run.timeLeft()) return;
      std::this_thread::sleep_for(gapBefore(rng, run.pace));
      if (!deal(run, rig, step, rng)) missed.push_back(step);
    }
    // A fault no request met (no broadcast came, say), or a kill that found no receipt wait, is
    // dealt once more.
    for (Step step : missed) (void)deal(run, rig, step, rng);
  }
}

/// The rig's own word on its rate, the state document's average of the last minute, and the
/// processor time it has had: the machine is shared, so what the rate is compared by is hashes
/// per processor-second of the minute.
json rateOf(Rig& rig, RunLog& log) {
  const double cpu = processorSeconds(rig.pid());
  auto text = rig.stateText();
  auto doc = text ? json::parse(*text, nullptr, false) : json();
  return {{"t", log.now()},
          {"life", rig.life()},
          {"cpuSeconds", cpu},
          {"avgRate", doc.is_object() ? doc.value("avgRate", 0.0) : 0.0},
          {"answered", doc.is_object()}};
}

/// What a request naming a transaction was answered: "null" (not known, not mined), "found" (an
/// object: the transaction or its receipt), "" when no result came (an error, a fault, no answer).
std::string lookupAnswer(const testing::ProxyCall& c) {
  if (c.answered == 0) return "";
  // Receipts and transactions are longer than a short answer; a short one is a null or an error.
  if (c.shortAnswer.empty()) return "found";
  auto doc = json::parse(c.shortAnswer, nullptr, false);
  if (!doc.is_object() || !doc.contains("result")) return "";
  return doc["result"].is_null() ? "null" : "found";
}

/// The requests of the rig's proxies that the checker reads: every broadcast at each endpoint,
/// every read-only try of a proof (the submitter's first request for it that names its nonce),
/// and every question about one transaction (its receipt, whether a node knows it) with what it
/// was answered.
json proxyRecord(Rig& rig, RunLog& log) {
  const std::string submitSelector = proofSelector();
  json broadcasts = json::array(), tries = json::array(), lookups = json::array(), endpoints = json::array();
  std::size_t requests = 0;
  for (const auto& p : rig.proxies()) {
    endpoints.push_back(p->url());
    requests += p->count();
  }
  for (const auto& [endpoint, c] : rig.calls()) {
    const bool firstParam = c.params.is_array() && !c.params.empty();
    if (c.method == "eth_sendRawTransaction" && firstParam)
      broadcasts.push_back({{"t", log.at(c.at)},
                            {"raw", c.params[0]},
                            {"endpoint", endpoint},
                            {"forwarded", c.forwarded},
                            {"met", static_cast<int>(c.met)},
                            {"answer", c.shortAnswer}});
    if (c.method == "eth_call" && firstParam && c.params[0].is_object()) {
      const std::string data = c.params[0].value("data", c.params[0].value("input", ""));
      if (data.starts_with(submitSelector)) tries.push_back({{"t", log.at(c.at)}, {"data", data}});
    }
    if ((c.method == "eth_getTransactionReceipt" || c.method == "eth_getTransactionByHash") && firstParam &&
        c.params[0].is_string())
      lookups.push_back({{"t", log.at(c.at)},
                         {"tx", c.params[0]},
                         {"receipt", c.method == "eth_getTransactionReceipt"},
                         {"answer", lookupAnswer(c)}});
  }
  return {{"endpoints", endpoints},
          {"broadcasts", broadcasts},
          {"proofTries", tries},
          {"lookups", lookups},
          {"requests", requests}};
}

int runChecker(const SoakOptions& o, const std::string& runFile) {
  const std::string command = "node '" + o.checker + "' --run '" + runFile + "' --out '" + o.out + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

/// A rig starts on an empty folder: the checker reads every record of its log, and a record left
/// by an earlier run names a transaction of a chain that is gone. PoCL's compiled kernels stay.
void clearRigFolder(const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != "pocl-cache") std::filesystem::remove_all(entry.path());
}

}  // namespace

int runSoak(const SoakOptions& o) {
  RunLog log;
  std::filesystem::create_directories(o.out);
  const bool longRun = o.minutes >= 30;
  log.set("options", {{"minutes", o.minutes},
                      {"seed", o.seed},
                      {"port", o.port},
                      {"difficulty", o.difficulty},
                      {"pace", longRun ? "long" : "short"}});
  json kinds = json::array();
  for (Step s : proxySteps) kinds.push_back(stepName(s));
  for (Step s : chainSteps) kinds.push_back(stepName(s));
  kinds.push_back(stepName(Step::killInReceiptWait));
  if (longRun) kinds.push_back(stepName(Step::killAtRandom));
  log.set("expectedKinds", kinds);
  std::printf("soak: seed %llu, %d minutes, folder %s\n", static_cast<unsigned long long>(o.seed), o.minutes,
              o.out.c_str());
  std::fflush(stdout);

  const std::string stateFile = "out/soak-" + std::to_string(o.port) + "-state.json";
  testing::DevnetChain chain(o.port, std::string(chainShape) + " --genesis " +
                                         std::to_string(unixNow() - genesisBack) + " --state " + stateFile);
  if (!chain.started()) {
    std::fprintf(stderr, "soak: devnet/up failed on port %d\n", o.port);
    return 2;
  }
  log.set("chain", chain.desc());
  log.set("startBlock", chain.ask("eth_blockNumber", json::array()).value_or(json()));

  const json dev = testing::devAccount();
  const Address wallet = *Address::parse(dev.at("address").get<std::string>());
  const std::string configHome = o.out + "/config";
  std::filesystem::remove_all(configHome);
  // The rigs' user: keys.dat is sealed under this folder's key, and read back here after kills.
  ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  const RigSettings settings;
  log.set("gasCeilingGwei", settings.maxGasPriceGwei);

  std::vector<std::unique_ptr<Rig>> rigs;
  for (auto [name, devices] : {std::pair{"A", 2}, std::pair{"B", 1}}) {
    const std::string dir = o.out + "/rig-" + name;
    clearRigFolder(dir);
    rigs.push_back(
        std::make_unique<Rig>(RigSetup{name, devices, dir, configHome, chain.url(), o.difficulty}));
    log.setIn("rigs", name, {{"dir", dir}, {"devices", devices}});
  }
  ChainFaults chainFaults(chain, wallet, log);
  (void)chainFaults.seedClaimable(3);
  std::vector<Rig*> sampled;
  for (auto& rig : rigs) {
    rig->start(o.program);
    sampled.push_back(rig.get());
  }
  // From the start: a proof's wait is counted from the sample in which its device found it.
  auto sampler = std::make_unique<Sampler>(sampled, chain, wallet, log);
  for (auto& rig : rigs) {
    if (!rig->setUp(dev.at("privateKey").get<std::string>(), settings) || !rig->pressStart(300s)) {
      std::fprintf(stderr, "soak: rig %s did not take its key, settings or start\n",
                   rig->setup().name.c_str());
      return 2;
    }
  }
  for (auto& rig : rigs)
    if (!rig->waitMining(900s)) {
      std::fprintf(stderr, "soak: rig %s did not start mining\n", rig->setup().name.c_str());
      return 2;
    }
  log.set("miningAt", log.now());
  std::printf("soak: both rigs mine (%.0f s); a quiet minute, then the faults\n", log.now());
  std::fflush(stdout);

  std::this_thread::sleep_for(quietMinute + 5s);
  for (auto& rig : rigs) log.setIn("rateBefore", rig->setup().name, rateOf(*rig, log));

  KillEnv killEnv{chain, chainFaults, log, o.program, wallet, settings};
  const auto budgetEnd =
      Clock::now() +
      std::max<std::chrono::seconds>(
          std::chrono::minutes(o.minutes) - std::chrono::seconds(static_cast<long>(log.now())) - closing, 0s);
  Run run{o, log, longRun ? longPace() : shortPace(), budgetEnd, rigs, chainFaults, killEnv};
  log.set("faultsBegan", log.now());
  {
    std::mt19937_64 seeds(o.seed);
    std::vector<std::jthread> lanes;
    lanes.emplace_back(rigLane, std::ref(run), std::ref(*rigs[0]), 0, std::mt19937_64(seeds()));
    lanes.emplace_back(rigLane, std::ref(run), std::ref(*rigs[1]), 1, std::mt19937_64(seeds()));
    lanes.emplace_back(chainLane, std::ref(run), std::mt19937_64(seeds()));
  }
  // A rig restarted late in the round may still be in its devices' self-test.
  for (auto& rig : rigs)
    if (!rig->waitMining(900s))
      std::fprintf(stderr, "soak: rig %s does not mine again\n", rig->setup().name.c_str());
  log.set("faultsEnded", log.now());
  std::printf("soak: faults over (%.0f s); a quiet minute\n", log.now());
  std::fflush(stdout);

  std::this_thread::sleep_for(quietMinute);
  for (auto& rig : rigs) log.setIn("rateAfter", rig->setup().name, rateOf(*rig, log));
  std::this_thread::sleep_for(settle);
  sampler.reset();
  for (auto& rig : rigs) {
    const Rig::Stopped stopped = rig->stop(stopLimit);
    log.add("stops", {{"rig", rig->setup().name},
                      {"exit", stopped.exit ? json(*stopped.exit) : json()},
                      {"seconds", stopped.seconds}});
    log.add("finalFiles", {{"rig", rig->setup().name}, {"files", checkFiles(*rig, wallet, settings)}});
    log.setIn("proxies", rig->setup().name, proxyRecord(*rig, log));
  }
  log.set("endBlock", chain.ask("eth_blockNumber", json::array()).value_or(json()));
  log.set("endedAt", log.now());
  const std::string runFile = o.out + "/run.json";
  if (!log.write(runFile)) {
    std::fprintf(stderr, "soak: %s could not be written\n", runFile.c_str());
    return 2;
  }
  return runChecker(o, runFile);
}

}  // namespace cairn::soak
