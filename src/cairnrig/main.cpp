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
#include "keystore/keystore.hpp"
#include "mining/mining.hpp"
#include "platform/platform.hpp"
#include "rewards/rewards.hpp"

using namespace cairn;

int main() {
  platform::setConsoleUTF8();
  // Before any task can hash or draw random bytes.
  if (!platform::initCryptoLibraries()) {
    std::fprintf(stderr, "libsodium could not start\n");
    return 1;
  }
  const Files files = locateFiles();

  std::printf("Lodestake $CAIRN 显卡挖矿器 v1.0（BNB Smart Chain，Solo）\n");
  std::printf("网页控制台：http://127.0.0.1:%d   关闭本窗口即停止挖矿。\n", consolePort);
  std::fflush(stdout);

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

  RpcClient rpc(setupRPC(files, log));
  if (rpc.testMode()) log.logf("⚠ 测试模式：使用 CAIRN_RPC=%s", rpc.endpoints().front());

  SettingsStore settings(files, log);
  settings.loadSettings();

  Sender sender(rpc, log);
  KeyStore keys(files, log, session, sender);
  keys.loadKey();

  const ChainParams chain = chainInit(rpc, session, log);
  sender.setChainId(chain.chainId);

  std::thread(jobLoop, JobLoopEnv{rpc, chain, session, log, mining}).detach();
  std::thread(rewardLoop, RewardEnv{rpc, chain, session, settings, sender, log, rewards, rewardWake})
      .detach();

  // No orderly shutdown: the process runs until its console window is closed.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
