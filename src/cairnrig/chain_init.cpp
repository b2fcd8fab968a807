// The binding check's retry loop: the entry sequence's first step on the chain.

#include "cairnrig/chain_init.hpp"

#include <chrono>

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
      log.logf("已连接 BNB Chain：QuarryPit {}，每轮 {} 秒，宽限 {} 秒，表大小 {}，挖矿手续费 {:.0f}%",
               miningAddr.checksummed(), params->epochLength, params->submissionGrace, params->tableSize,
               static_cast<double>(params->feeBps) / 100.0);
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
    log.logf("连接 BNB Chain 失败：{}（10 秒后重试；国内网络可在同目录建 proxy.txt 写代理地址）", shown);
    if (!clock.sleepFor(retryEvery, stop)) break;
  }
  return std::nullopt;
}

}  // namespace cairn
