// cairnrig: the entry sequence. Each step is an operation of its subsystem; the order is
// fixed. The objects made here own the program's state and live as long as the process.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <thread>

#include "app/constants.hpp"
#include "app/files.hpp"
#include "app/log.hpp"
#include "app/messages_zh.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/version.hpp"
#include "base/queues.hpp"
#include "cairnrig/chain_init.hpp"
#include "chain/rpc.hpp"
#include "chain/rpc_setup.hpp"
#include "chain/tx_send.hpp"
#include "console/bound_chain.hpp"
#include "console/env.hpp"
#include "console/server.hpp"
#include "keystore/keystore.hpp"
#include "mining/epoch_open.hpp"
#include "mining/gas_monitor.hpp"
#include "mining/health.hpp"
#include "mining/job_loop.hpp"
#include "mining/mining_state.hpp"
#include "mining/submit.hpp"
#include "mining/worker_task.hpp"
#include "platform/platform.hpp"
#include "rewards/rewards.hpp"

using namespace cairn;

namespace {

// What a transaction in flight gets to reach its receipt once the program is asked to stop;
// Windows ends a closed console's process about 5 s after the request.
constexpr auto stopGrace = std::chrono::seconds(4);

/// What the console shows of mining besides the job (which it reads from MiningState itself),
/// each part copied under its owner's lock in turn.
MiningFiguresFn miningFigures(const WorkerList& workers, const MiningState& mining, const GasState& gas) {
  return [&](std::optional<std::uint64_t> epoch) {
    MiningFigures f;
    f.workers = workers.views();
    f.avgRate = mining.avgRate();
    const SubmitCounts counts = mining.counts();
    f.accepted = counts.accepted;
    f.rejected = counts.rejected;
    f.stale = counts.stale;
    f.removed = counts.removed;
    f.submittedThisEpoch = epoch ? mining.submittedIn(*epoch) : 0;
    const GasView g = gas.view();
    f.paused = g.paused;
    f.gasPriceHigh = g.priceHigh;
    f.bnbBalance = g.bnbBalance;
    f.gasPrice = g.gasPrice;
    f.avgGas = mining.avgGas();
    f.clockSkew = mining.clockSkew.load();
    return f;
  };
}

}  // namespace

int main() {
  // Before any thread starts: every thread inherits it, and only the signal task takes them.
  platform::holdStopSignals();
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
  GasState gas;
  WakeSignal gasWake;
  SolutionQueue solutionQueue(solutionQueueRoom);
  WorkerList workers;
  session.onWalletSwitch([&](const std::optional<WalletId>& wallet) { mining.onWalletSwitch(wallet); });
  session.onWalletSwitch([&](const std::optional<WalletId>& wallet) {
    rewards.onWalletSwitch(wallet);
    (void)rewardWake.signal();
  });
  // A new wallet has its own balance: read it at once.
  session.onWalletSwitch([&](const std::optional<WalletId>&) { (void)gasWake.signal(); });

  // The port is known before anything is printed: tests give each run a port of its own
  // through CAIRN_CONSOLE_PORT, which only test mode (a CAIRN_RPC endpoint) honours.
  const bool testMode = !platform::envVar("CAIRN_RPC").value_or("").empty();
  const int port = consolePortFor(testMode, platform::envVar("CAIRN_CONSOLE_PORT"));
  std::fputs(fmt::format(zh::banner, CAIRN_VERSION_TEXT).c_str(), stdout);
  std::fputs(fmt::format(zh::consoleAddress, port).c_str(), stdout);
  std::fflush(stdout);

  RpcClient rpc(setupRPC(files, log));
  if (rpc.testMode()) log.logf(zh::testModeEndpoint, fmt::join(rpc.endpoints(), ","));

  SettingsStore settings(files, log);
  settings.loadSettings();

  // The ceiling as the console last set it, read for each transaction and each pass of the gas
  // monitor.
  const GasCeilingFn gasCeiling = [&settings] { return maxGasPriceWei(settings.settings()); };
  Sender sender(rpc, log, systemClock(), gasCeiling);
  KeyStore keys(files, log, session, sender);
  keys.loadKey();

  BoundChain boundChain;
  ConsoleEnv console{log,           session, settings,   keys,
                     rpc,           sender,  mining,     rewards,
                     boundChain,    gasWake, rewardWake, miningFigures(workers, mining, gas),
                     rpc.testMode()};
  ConsoleServer consoleServer(console, port);
  if (!consoleServer.bind()) {
    // Before any task starts, so that nothing is running when the program ends here.
    showRunningConsole(log, port);
    std::fflush(nullptr);
    return 1;
  }
  // Every path out of this function passes through a request to stop, which this task takes;
  // it has ended by the time its destructor joins it.
  std::stop_source stopping;
  std::jthread signalTask([&stopping] {
    platform::waitForStopSignal();
    stopping.request_stop();
  });
  // The console closes its port as soon as the program is asked to stop, so that no new action
  // begins while the tasks stop; the requests it has taken are answered (a claim waiting for its
  // receipt ends with the lane's grace) and it is joined below.
  std::jthread consoleTask([&consoleServer, stop = stopping.get_token()] { serve(consoleServer, stop); });
  std::jthread browserTask(openConsoleLater, port);

  // Honoured only against the single endpoint of CAIRN_RPC, never on the public chain.
  const OptBig testDifficulty =
      rpc.testMode() ? parseTestDifficulty(platform::envVar("CAIRN_TEST_DIFFICULTY")) : std::nullopt;

  if (const auto chain = chainInit(rpc, session, log, systemClock(), stopping.get_token())) {
    sender.setChainId(chain->chainId);
    boundChain.bind(*chain);

    WorkerEnv workerEnv{*chain, session, settings, log, mining, gas, solutionQueue, workers, testDifficulty};
    EpochOpener opener{rpc, *chain, gas, mining, log, sendThrough(sender, gasWake)};
    JobLoopEnv jobEnv{rpc, *chain, session,
                      log, mining, [&opener](const Job& job) { opener.maybeOpenEpoch(job); }};
    SubmitEnv submitEnv{rpc,
                        *chain,
                        session,
                        settings,
                        log,
                        mining,
                        sendThrough(sender, gasWake),
                        [&](std::uint64_t epoch, const WalletId& wallet) {
                          rewards.addMined(epoch, wallet);
                          (void)rewardWake.signal();
                        }};
    GasEnv gasEnv{rpc, session, log, gas, gasWake, systemClock(), gasCeiling};
    RewardEnv rewardEnv{rpc, *chain, session, settings, sender, log, rewards, rewardWake};
    HealthEnv healthEnv{settings, log, workers, systemClock()};

    std::vector<std::jthread> tasks = setupWorkers(workerEnv);
    tasks.emplace_back([&](const std::stop_token& stop) { jobLoop(jobEnv, stop); });
    tasks.emplace_back([&](const std::stop_token& stop) { submitter(submitEnv, solutionQueue, stop); });
    tasks.emplace_back([&](const std::stop_token& stop) { gasLoop(gasEnv, stop); });
    tasks.emplace_back([&](const std::stop_token& stop) { rewardLoop(rewardEnv, stop); });
    tasks.emplace_back([&](const std::stop_token& stop) { rateLoop(mining, stop); });
    tasks.emplace_back([&](const std::stop_token& stop) {
      std::vector<std::string> missing;
      auto sources = systemSensorSources(missing);
      healthLoop(healthEnv, std::move(sources), missing, stop);
    });

    while (systemClock().sleepFor(std::chrono::hours(24), stopping.get_token())) {
    }
    // The workers first, so that no new solution comes; a transaction in flight gets the
    // lane's grace to reach its receipt; every task is waited for.
    for (auto& task : tasks) task.request_stop();
    sender.close(stopGrace);
    tasks.clear();
  } else {
    // Stopped before the chain was bound (or after a binding mismatch): no task runs, but the
    // console may have a transaction in flight.
    sender.close(stopGrace);
  }
  consoleTask.join();
  browserTask.join();
  log.logLine(zh::exited);
  std::fflush(nullptr);
  // Last: on Windows a closed console window ends the process as soon as this is told.
  platform::stopSignalHandled();
  return 0;
}
