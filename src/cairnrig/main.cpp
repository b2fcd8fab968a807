// cairnrig: the entry sequence. Each step is an operation of its subsystem; the order is
// fixed. The objects made here own the program's state and live as long as the process.

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/constants.hpp"
#include "app/files.hpp"
#include "app/log.hpp"
#include "app/queues.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "chain/chain.hpp"
#include "chain/tx.hpp"
#include "console/console.hpp"
#include "keystore/keystore.hpp"
#include "mining/mining.hpp"
#include "platform/platform.hpp"
#include "rewards/rewards.hpp"

using namespace cairn;

namespace {

/// What the console shows of mining besides the job (which it reads from MiningState itself).
/// The workers, counters, rates and the gas monitor's figures join here as they are built.
MiningFiguresFn miningFigures() {
  return [](std::optional<std::uint64_t>) { return MiningFigures{}; };
}

}  // namespace

int main() {
  platform::setConsoleUTF8();
  // Before any task can hash or draw random bytes.
  if (!platform::initCryptoLibraries()) {
    std::fprintf(stderr, "libsodium could not start\n");
    return 1;
  }
  const Files files = locateFiles();

  Log log(files);
  Session session;
  MiningState mining;
  RewardState rewards;
  WakeSignal rewardWake;
  session.onWalletSwitch([&](const std::string& wallet) { mining.onWalletSwitch(wallet); });
  session.onWalletSwitch([&](const std::string& wallet) {
    rewards.onWalletSwitch(wallet);
    (void)rewardWake.signal();
  });

  // The port is known before anything is printed: tests give each run a port of its own
  // through CAIRN_CONSOLE_PORT, which only test mode (a CAIRN_RPC endpoint) honours.
  const bool testMode = !platform::envVar("CAIRN_RPC").value_or("").empty();
  const int port = consolePortFor(testMode, platform::envVar("CAIRN_CONSOLE_PORT"));
  std::printf("Lodestake $CAIRN 显卡挖矿器 v1.0（BNB Smart Chain，Solo）\n");
  std::printf("网页控制台：http://127.0.0.1:%d   关闭本窗口即停止挖矿。\n", port);
  std::fflush(stdout);

  RpcClient rpc(setupRPC(files, log));
  if (rpc.testMode()) log.logf("⚠ 测试模式：使用 CAIRN_RPC=%s", rpc.endpoints().front());

  SettingsStore settings(files, log);
  settings.loadSettings();

  Sender sender(rpc, log);
  KeyStore keys(files, log, session, sender);
  keys.loadKey();

  WakeSignal gasWake;
  BoundChain boundChain;
  ConsoleEnv console{log,        session,         settings,      keys,       rpc,
                     sender,     mining,          rewards,       boundChain, gasWake,
                     rewardWake, miningFigures(), rpc.testMode()};
  std::thread(serve, std::ref(console), port).detach();
  std::thread(openConsoleLater, port).detach();

  const ChainParams chain = chainInit(rpc, session, log);
  sender.setChainId(chain.chainId);
  boundChain.bind(chain);

  std::thread(jobLoop, JobLoopEnv{rpc, chain, session, log, mining}).detach();
  std::thread(rewardLoop, RewardEnv{rpc, chain, session, settings, sender, log, rewards, rewardWake})
      .detach();

  // No orderly shutdown: the process runs until its console window is closed.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
