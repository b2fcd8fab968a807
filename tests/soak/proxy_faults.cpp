#include "proxy_faults.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace cairn::soak {

namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultKind;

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
const char* const broadcast = "eth_sendRawTransaction";

/// Rules that hold for a while: each method ("" for all) with its fault.
struct Phase {
  std::vector<std::pair<std::string, Fault>> rules;
  std::chrono::seconds length;
};

std::vector<Phase> phasesOf(Step step, std::chrono::seconds window) {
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
    case Step::quotedGasPrice:
      return {{{{"eth_gasPrice", testing::fixedCount(50'000'000'000)}}, window},
              {{{"eth_gasPrice", testing::fixedCount(1)}}, window}};
    case Step::holdAnswer:
      return {{{{"", testing::holdAnswer(holdBound)}}, window}};
    default:
      return {};
  }
}

/// How many of the calls met a fault; a late answer is a pass that waited, counted by its nth.
std::size_t metAmong(const std::vector<testing::ProxyCall>& calls) {
  std::size_t met = 0;
  for (const auto& c : calls) met += c.met != FaultKind::pass ? 1 : 0;
  return met;
}

/// Scripts the next `times` broadcasts and waits until they have come; false when they did not.
bool onNextBroadcasts(testing::FaultProxy& proxy, const Fault& f, std::size_t times) {
  const std::size_t nth = proxy.count(broadcast) + 1;
  proxy.on(broadcast, nth, f, times);
  const auto end = std::chrono::steady_clock::now() + broadcastLimit;
  while (proxy.count(broadcast) < nth + times - 1) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

}  // namespace

bool injectProxyFault(Rig& rig, Step step, const Pace& pace, RunLog& log) {
  auto& proxy = rig.proxy();
  const double begin = log.now();
  const std::size_t first = proxy.count();
  bool injected = true;
  std::size_t lateMet = 0;
  if (step == Step::swallowAnswer) {
    injected = onNextBroadcasts(proxy, testing::swallowAnswer(), 1);
  } else if (step == Step::lateAnswer) {
    injected = onNextBroadcasts(proxy, testing::lateAnswer(lateBy), 1);
    lateMet = injected ? 1 : 0;
    std::this_thread::sleep_for(lateBy + 2s);  // the answers leave before the rule goes
  } else {
    for (const auto& phase : phasesOf(step, pace.window)) {
      const std::size_t from = proxy.count();
      for (const auto& [method, f] : phase.rules) proxy.always(method, f);
      std::this_thread::sleep_for(phase.length);
      // A rig whose requests all hang (in a stall, or a long receipt wait) may send none of the
      // kind in the window: the fault stays until one has met it.
      for (auto end = std::chrono::steady_clock::now() + untilMetLimit;
           metAmong(proxy.callsFrom(from)) == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1s);
      proxy.clearFaults();
    }
  }
  proxy.clearFaults();
  const std::size_t met = metAmong(proxy.callsFrom(first)) + lateMet;
  log.add("faults", {{"kind", stepName(step)},
                     {"target", rig.setup().name},
                     {"begin", begin},
                     {"end", log.now()},
                     {"injected", injected && met > 0},
                     {"met", met}});
  return injected && met > 0;
}

}  // namespace cairn::soak
