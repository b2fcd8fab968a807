// The binding check's retry loop: the entry sequence's first step on the chain.

#include "cairnrig/chain_init.hpp"

#include <chrono>

#include "app/messages_zh.hpp"
#include "chain/contracts.hpp"

namespace cairn {

namespace {

constexpr auto retryEvery = std::chrono::seconds(10);

}  // namespace

std::optional<ChainParams> chainInit(RpcClient& rpc, Session& session, Log& log, Clock& clock,
                                     const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto params = loadChainInfo(rpc);
    if (params) {
      session.setChainErr({});
      log.logf(zh::chainConnected, miningAddr.checksummed(), params->epochLength, params->submissionGrace,
               params->tableSize, static_cast<double>(params->feeBps) / 100.0);
      return *params;
    }
    std::string shown = logCut(params.error().text);
    session.setChainErr(shown);
    if (kindOf<BindingMismatch>(params.error().kind)) {
      log.logLine(shown);
      // Stopped for good: the console keeps running and shows chainErr until the program stops.
      while (clock.sleepFor(std::chrono::hours(24), stop)) {
      }
      return std::nullopt;
    }
    log.logf(zh::chainConnectFailed, shown);
    if (!clock.sleepFor(retryEvery, stop)) break;
  }
  return std::nullopt;
}

}  // namespace cairn
