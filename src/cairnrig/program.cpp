#include "cairnrig/program.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/messages_zh.hpp"
#include "cairnrig/chain_init.hpp"
#include "mining/send.hpp"

namespace cairn {

namespace {

/// What the console shows of mining besides the job (which it reads from MiningState itself),
/// each part copied under its owner's lock in turn.
MiningFiguresFn miningFigures(const WorkerList& workers, const MiningState& mining, const GasState& gas) {
  return [&](std::optional<std::uint64_t> epoch) {
    MiningFigures f;
    f.workers = workers.views();
    for (std::size_t i = 0; i < f.workers.size(); ++i)
      f.workers[i].proofs = mining.cardCounts(static_cast<std::int64_t>(i));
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
    f.clockSkew = mining.clockSkew();
    return f;
  };
}

/// The ceiling as the console last set it, read for each transaction and each pass of the gas
/// monitor.
GasCeilingFn settingsCeiling(const SettingsStore& settings) {
  return [&settings] { return maxGasPriceWei(settings.settings()); };
}

}  // namespace

Program::Program(ProgramParts& parts)
    : files(parts.files),
      log(parts.log),
      clock(parts.clock),
      rpc(std::move(parts.rpc)),
      settings(files, log),
      sender(rpc, log, clock, settingsCeiling(settings)),
      keys(files, log, session, sender),
      rewardEnv{.rpc = rpc,
                .chain = chain,
                .session = session,
                .settings = settings,
                .sender = sender,
                .log = log,
                .rewards = rewards,
                .rewardWake = rewardWake,
                .clock = clock},
      console{log,
              session,
              settings,
              keys,
              mining,
              rewards,
              boundChain,
              rewardEnv,
              gasWake,
              rewardWake,
              metricsWake,
              miningFigures(workers, mining, gas),
              rpc.testMode(),
              clock},
      server(console, parts.consolePort),
      workerEnv{chain,         session, settings,
                log,           mining,  gas,
                solutionQueue, workers, std::move(parts.testDifficulty),
                parts.device,  clock},
      opener{rpc, chain, gas, mining, log, sendThrough(sender, gasWake), clock},
      jobEnv{rpc, chain, session, log, mining, [this](const Job& job) { opener.maybeOpenEpoch(job); }, clock},
      submitEnv{rpc, chain, session, settings, log, mining, sendThrough(sender, gasWake),
                // A proof's epoch is tracked for the rewards at once, and the tracker refreshes now
                // rather than at its next pass.
                [this](std::uint64_t epoch, const WalletId& wallet) {
                  rewards.addMined(epoch, wallet);
                  (void)rewardWake.signal();
                },
                clock},
      gasEnv{rpc, session, log, gas, gasWake, clock, settingsCeiling(settings)},
      healthEnv{settings, log, workers, clock},
      watchdogEnv{.workers = workers, .log = log, .clock = clock, .onStaysHung = {}},
      discover_(std::move(parts.discover)),
      sensors_(std::move(parts.sensors)),
      start_(parts.start),
      resumeMining_(parts.resumeMining) {
  if (parts.supervised)
    watchdogEnv.onStaysHung = [this, givingUp = std::move(parts.givingUp)](std::int64_t) {
      if (givingUp) givingUp();
      staysHung_ = true;
      ending_.request_stop();
    };
  session.onWalletSwitch([this](const std::optional<WalletId>& wallet) { mining.onWalletSwitch(wallet); });
  session.onWalletSwitch([this](const std::optional<WalletId>& wallet) {
    rewards.onWalletSwitch(wallet);
    (void)rewardWake.signal();
  });
  // A new wallet has its own balance: read it at once.
  session.onWalletSwitch([this](const std::optional<WalletId>&) { (void)gasWake.signal(); });
}

Program::~Program() = default;

std::unique_ptr<Program> makeProgram(ProgramParts parts) {
  std::unique_ptr<Program> program(new Program(parts));
  if (program->rpc.testMode())
    program->log.logf(zh::testModeEndpoint, fmt::join(program->rpc.endpoints(), ","));
  program->settings.loadSettings();
  program->keys.loadKey();
  return program;
}

bool Program::bindConsole() {
  return server.bind();
}

void Program::bindChain(const ChainParams& params) {
  // The parameters first: the console reads them through the views once boundChain says so.
  chain = params;
  sender.setChainId(params.chainId);
  boundChain.bind(params);
}

std::vector<std::jthread> Program::startTasks() {
  makeWorkers(workerEnv, discover_());
  std::vector<std::jthread> tasks = startWorkers(workerEnv);
  tasks.emplace_back([this](const std::stop_token& stop) { jobLoop(jobEnv, stop); });
  tasks.emplace_back([this](const std::stop_token& stop) { submitter(submitEnv, solutionQueue, stop); });
  tasks.emplace_back([this](const std::stop_token& stop) { gasLoop(gasEnv, stop); });
  tasks.emplace_back([this](const std::stop_token& stop) { rewardLoop(rewardEnv, stop); });
  tasks.emplace_back([this](const std::stop_token& stop) { rateLoop(mining, stop, clock); });
  tasks.emplace_back([this](const std::stop_token& stop) { watchLane(sender, clock, stop); });
  tasks.emplace_back([this](const std::stop_token& stop) { watchdogLoop(watchdogEnv, stop); });
  tasks.emplace_back([this](const std::stop_token& stop) {
    std::vector<std::string> missing;
    auto sources = sensors_(missing);
    healthLoop(healthEnv, std::move(sources), missing, stop);
  });
  return tasks;
}

RunEnd Program::run(const std::stop_token& stop) {
  const std::stop_callback forward(stop, [this] { ending_.request_stop(); });
  const std::stop_token ending = ending_.get_token();
  // The listener for a monitoring host, when the settings name one, from the first moment: a rig
  // that cannot reach its chain is seen from the fleet too. Closed as the run ends.
  const std::jthread metricsTask(
      [this](const std::stop_token& own) { metricsListenerLoop(console, own, clock); });
  if (const auto bound = chainInit(rpc, session, log, clock, ending)) {
    bindChain(*bound);
    std::vector<std::jthread> tasks = startTasks();
    if (start_ > 1) resumeAfterRestart();
    while (clock.sleepFor(std::chrono::hours(24), ending)) {
    }
    // The workers first, so that no new solution comes; a transaction in flight gets the
    // lane's grace to reach its receipt; every task is waited for but a hung card's, whose call
    // may never return (startTasks puts the workers' tasks first, in the list's order).
    for (auto& task : tasks) task.request_stop();
    const std::vector<Worker*> all = workers.all();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i]->locked([](const WorkerShared& shared) { return shared.hungSince.has_value(); })) {
        tasks[i].detach();
        leftHungTasks_ = true;
      }
    sender.close(stopGrace);
    tasks.clear();
  } else {
    // Stopped before the chain was bound (or after a binding mismatch): no task runs, but the
    // console may have a transaction in flight.
    sender.close(stopGrace);
  }
  return staysHung_ ? RunEnd::cardStaysHung : RunEnd::stopped;
}

void Program::resumeAfterRestart() {
  // As the console's start request would: a wallet and a card, the chain being bound already.
  if (resumeMining_ && session.wallet() && workers.size() > 0) {
    session.setRunning(true);
    (void)gasWake.signal();
    log.logf(zh::minerRestarted, start_);
  } else {
    log.logf(zh::minerRestartedIdle, start_);
  }
}

}  // namespace cairn
