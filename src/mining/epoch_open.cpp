// Epoch opening: the contract starts a new epoch only when somebody sends openEpoch, so a
// miner that sees the chain's clock in an epoch nobody opened opens it itself.

#include "mining/epoch_open.hpp"

#include <algorithm>

#include "app/messages_zh.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/reads.hpp"
#include "chain/views.hpp"

namespace cairn {

namespace {
constexpr std::uint64_t openGasLimit = 200'000;
constexpr auto openDeadline = std::chrono::seconds(60);
constexpr auto backoffBase = std::chrono::seconds(5);
constexpr std::int64_t backoffDoublings = 5;

/// Somebody has opened epoch e (or a later one), as the latest block says.
bool openedAlready(RpcClient& rpc, std::uint64_t e) {
  auto opened = lastOpenedLatest(rpc);
  return opened && opened->started && opened->epoch >= e;
}
}  // namespace

std::chrono::seconds openBackoff(std::int64_t k) {
  return backoffBase * (std::int64_t{1} << std::clamp<std::int64_t>(k, 0, backoffDoublings));
}

void EpochOpener::maybeOpenEpoch(const Job& j) {
  auto block = getBlock(rpc, "latest");
  if (!block || block->time < chain.genesis) return;
  const auto local = clock.now();
  mining.setClockSkew(static_cast<std::int64_t>(block->time) - unixSeconds(local));
  const std::uint64_t e = (block->time - chain.genesis) / chain.epochLength;
  if (j.epoch >= e || e == openSettledEpoch || local < openRetryAt || gas.paused()) return;

  if (openedAlready(rpc, e)) {
    openSettledEpoch = e;
    return;
  }
  log.logf(zh::epochOpening, e);
  auto sent = send(TxRequest{j.wallet, miningAddr, calldata(quarry_pit::openEpoch), openGasLimit,
                             TxDeadline::after(openDeadline)});
  // A job of a wallet switched away meanwhile (the next poll's job is the new wallet's), or a
  // program that is stopping: no failure to back off from.
  if (!sent && isMoot(sent.error())) return;
  if (sent && sent->status == 1) {
    openSettledEpoch = e;
    openFailures = 0;
    log.logf(zh::epochOpened, e, sent->hash);
    log.appendLog(fmt::format("openEpoch epoch={} tx={} gas={}", e, sent->hash, sent->gasUsed));
    return;
  }
  // A rival's opening makes ours revert; that is no failure.
  if (openedAlready(rpc, e)) {
    openSettledEpoch = e;
    return;
  }
  const auto wait = openBackoff(openFailures);
  ++openFailures;
  openRetryAt = clock.now() + wait;
  std::string reason = sent ? fmt::format(zh::epochOpenReverted, sent->hash) : sent.error().text;
  log.logf(zh::epochOpenFailed, e, logCut(reason), wait);
}

}  // namespace cairn
