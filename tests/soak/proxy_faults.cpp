#include "proxy_faults.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "base/keccak.hpp"

namespace cairn::soak {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Fault;
using testing::FaultKind;
using testing::FaultProxy;

/// Past the program's 25-second limit for one request.
constexpr auto stallFor = 30s;
/// Well inside that limit: the answer comes, late.
constexpr auto lateBy = 10s;
constexpr auto holdBound = 3s;
/// How long a fault that waits for broadcasts waits for them (a rig of one device may find no
/// proof for a minute), and a fault of a window stays on past its window while no request has
/// met it yet.
constexpr auto broadcastLimit = 90s;
constexpr auto untilMetLimit = 30s;
/// A quote far past any ceiling a user would set, and one far below what the node takes.
constexpr std::uint64_t ruinousWei = 5000'000'000'000;
constexpr std::uint64_t lowWei = 1;
/// Broadcasts the drop may wait for: one mined before the drop came does not count.
constexpr int dropTries = 3;
const char* const broadcast = "eth_sendRawTransaction";

/// Rules that hold for a while: each method ("" for all) with its fault.
struct Phase {
  std::vector<std::pair<std::string, Fault>> rules;
  std::chrono::seconds length;
};

std::vector<Phase> phasesOf(Step step, const Pace& pace) {
  const auto window = pace.window;
  switch (step) {
    case Step::stall:
      return {{{{"", testing::stall(stallFor)}}, window}};
    case Step::status429:
      return {{{{"", testing::httpStatus(429)}}, window}};
    case Step::status5xx: {
      const auto third = std::max<std::chrono::seconds>(window / 3, 3s);
      return {{{{"", testing::httpStatus(500)}}, third},
              {{{"", testing::httpStatus(502)}}, third},
              {{{"", testing::httpStatus(503)}}, third}};
    }
    case Step::drop:
      return {{{{"", testing::dropConnection()}}, window}};
    case Step::garbage:
      return {{{{"", testing::garbage()}}, window}};
    case Step::nullResult: {
      Phase p{{}, window};
      for (const char* m : {"eth_getTransactionCount", "eth_gasPrice", "eth_getBalance", "eth_blockNumber",
                            "eth_estimateGas", "eth_chainId"})
        p.rules.emplace_back(m, testing::nullResult());
      return {p};
    }
    case Step::staleCount:
      return {{{{"eth_getTransactionCount", testing::staleCount(2)}}, 2 * window}};
    case Step::ruinousGasQuote:
      // The ruinous quote for as long as a drained balance lasts: past the gas monitor's pass.
      return {{{{"eth_gasPrice", testing::fixedCount(ruinousWei)}}, pace.drain},
              {{{"eth_gasPrice", testing::fixedCount(lowWei)}}, window}};
    case Step::swallowingEndpoint:
      return {{{{broadcast, testing::swallowBroadcast()}}, window}};
    case Step::holdAnswer:
      return {{{{"", testing::holdAnswer(holdBound)}}, window}};
    default:
      return {};
  }
}

/// One endpoint's faults, not the rig's connection's: they meet the endpoint it reads from.
bool oneEndpoint(Step step) {
  return step == Step::ruinousGasQuote || step == Step::swallowingEndpoint;
}

/// How many of the calls met a fault; a late answer is a pass that waited, counted by its nth.
std::size_t metAmong(const std::vector<testing::ProxyCall>& calls) {
  std::size_t met = 0;
  for (const auto& c : calls) met += c.met != FaultKind::pass ? 1 : 0;
  return met;
}

/// Where each proxy's requests stood: what came after is what a fault met.
std::vector<std::size_t> marks(const std::vector<FaultProxy*>& proxies) {
  std::vector<std::size_t> at;
  for (const FaultProxy* p : proxies) at.push_back(p->count());
  return at;
}
std::size_t metSince(const std::vector<FaultProxy*>& proxies, const std::vector<std::size_t>& from) {
  std::size_t met = 0;
  for (std::size_t i = 0; i < proxies.size(); ++i) met += metAmong(proxies[i]->callsFrom(from[i]));
  return met;
}

/// Scripts the next broadcast at each proxy (every broadcast goes to all of them) and waits
/// until it has come and been answered; false when it did not come.
bool onNextBroadcast(const std::vector<FaultProxy*>& proxies, const Fault& f) {
  std::vector<std::size_t> nth;
  for (FaultProxy* p : proxies) {
    nth.push_back(p->count(broadcast) + 1);
    p->on(broadcast, nth.back(), f, 1);
  }
  const auto end = std::chrono::steady_clock::now() + broadcastLimit;
  for (std::size_t i = 0; i < proxies.size(); ++i)
    while (proxies[i]->count(broadcast) < nth[i]) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
  // Its answers (or their loss) and any act on the node come right after it arrived.
  std::this_thread::sleep_for(1s);
  return true;
}

/// The transaction a broadcast carries: its hash, none when the parameter is no raw transaction.
std::optional<std::string> broadcastHash(const json& params) {
  if (!params.is_array() || params.empty() || !params[0].is_string()) return std::nullopt;
  auto raw = parseHex(params[0].get<std::string>());
  if (!raw) return std::nullopt;
  return "0x" + toHex(keccak(*raw));
}

/// What the drops of one broadcast came to; the latest act sees the pool as the node left it.
struct DropOutcome {
  std::mutex mu;
  std::string tx;
  double at = 0;
  bool gone = false;
};

/// Waits for a broadcast that a node takes and, before any proxy answers the rig, removes it
/// from the chain's pool: the node says it took the transaction and then forgets it, as a pool
/// that drops it does. Each proxy drops it again after its own forward, so that the later of the
/// two forwards cannot put it back. The chain mines a block a second, so now and then the
/// transaction is mined before the drop; that broadcast does not count and the next is waited for.
json dropNextTaken(const std::vector<FaultProxy*>& proxies, const testing::DevnetChain& chain, RunLog& log) {
  json dropped = json::array();
  for (int attempt = 0; attempt < dropTries && dropped.empty(); ++attempt) {
    auto outcome = std::make_shared<DropOutcome>();
    const Fault f = testing::actOnNode([&chain, &log, outcome](const json& params, const std::string&) {
      auto hash = broadcastHash(params);
      if (!hash) return;
      (void)chain.ask("anvil_dropTransaction", json::array({*hash}));
      auto tx = chain.ask("eth_getTransactionByHash", json::array({*hash}));
      std::lock_guard lock(outcome->mu);
      outcome->tx = *hash;
      outcome->at = log.now();
      outcome->gone = tx && tx->is_null();
    });
    if (!onNextBroadcast(proxies, f)) break;
    std::lock_guard lock(outcome->mu);
    if (outcome->gone) dropped.push_back({{"tx", outcome->tx}, {"t", outcome->at}});
  }
  return dropped;
}

}  // namespace

bool injectProxyFault(Rig& rig, Step step, const Pace& pace, const testing::DevnetChain& chain, RunLog& log) {
  std::vector<FaultProxy*> targets;
  std::optional<std::size_t> endpoint;
  if (oneEndpoint(step)) {
    FaultProxy& active = rig.activeProxy();
    targets.push_back(&active);
    for (std::size_t i = 0; i < rig.proxies().size(); ++i)
      if (rig.proxies()[i].get() == &active) endpoint = i;
  } else {
    for (const auto& p : rig.proxies()) targets.push_back(p.get());
  }
  const double begin = log.now();
  const auto first = marks(targets);
  bool injected = true;
  std::size_t lateMet = 0;
  json extra = json::object();
  if (step == Step::swallowAnswer) {
    injected = onNextBroadcast(targets, testing::swallowAnswer());
  } else if (step == Step::lateAnswer) {
    injected = onNextBroadcast(targets, testing::lateAnswer(lateBy));
    lateMet = injected ? targets.size() : 0;
    std::this_thread::sleep_for(lateBy + 2s);  // the answers leave before the rule goes
  } else if (step == Step::droppedFromPool) {
    extra["dropped"] = dropNextTaken(targets, chain, log);
    injected = !extra["dropped"].empty();
  } else {
    for (const auto& phase : phasesOf(step, pace)) {
      const auto from = marks(targets);
      for (FaultProxy* p : targets)
        for (const auto& [method, f] : phase.rules) p->always(method, f);
      std::this_thread::sleep_for(phase.length);
      // A rig whose requests all hang (in a stall, or a long receipt wait) may send none of the
      // kind in the window: the fault stays until one has met it. A swallowing endpoint waits
      // for a broadcast, which a rig of one device may not make for a minute.
      const auto limit = step == Step::swallowingEndpoint ? broadcastLimit : untilMetLimit;
      for (auto end = std::chrono::steady_clock::now() + limit;
           metSince(targets, from) == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1s);
      for (FaultProxy* p : targets) p->clearFaults();
    }
  }
  for (FaultProxy* p : targets) p->clearFaults();
  const std::size_t met = metSince(targets, first) + lateMet;
  json record = {{"kind", stepName(step)}, {"target", rig.setup().name},      {"begin", begin},
                 {"end", log.now()},       {"injected", injected && met > 0}, {"met", met}};
  if (endpoint) record["endpoint"] = *endpoint;
  record.update(extra);
  log.add("faults", record);
  return injected && met > 0;
}

}  // namespace cairn::soak
