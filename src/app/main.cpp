// cairnrig: the entry sequence. Each step is an operation of its subsystem;
// the order is fixed.

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "chain/chain.hpp"
#include "keystore/keystore.hpp"
#include "mining/mining.hpp"
#include "platform/platform.hpp"

using namespace cairn;

int main() {
  platform::setConsoleUTF8();
  if (auto dir = platform::executableDir()) baseDir = *dir;
  if (auto dir = platform::envVar("CAIRN_DIR"); dir && !dir->empty()) baseDir = *dir;

  std::printf("Lodestake $CAIRN 显卡挖矿器 v1.0（BNB Smart Chain，Solo）\n");
  std::printf("网页控制台：http://127.0.0.1:%d   关闭本窗口即停止挖矿。\n", consolePort);
  std::fflush(stdout);

  setupRPC();
  if (testMode) logf("⚠ 测试模式：使用 CAIRN_RPC=%s", rpcEndpoints.front());

  loadSettings();
  loadKey();

  chainInit();

  std::thread(jobLoop).detach();

  // No orderly shutdown: the process runs until its console window is closed.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
