// cairnrig: the entry sequence. As the user starts it, the program supervises the miner: it prints
// the banner and the console's address, and runs the miner as a child process of itself, started
// again when it dies (cairnrig/supervisor.hpp). The child, which knows itself by CAIRNRIG_CHILD,
// is the miner: the machine's parts go into the program (makeProgram), which owns the program's
// state and lives as long as the process; the order of the steps is fixed.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "app/constants.hpp"
#include "app/files.hpp"
#include "app/log.hpp"
#include "app/messages_zh.hpp"
#include "app/version.hpp"
#include "cairnrig/program.hpp"
#include "cairnrig/supervisor.hpp"
#include "chain/rpc_setup.hpp"
#include "console/server.hpp"
#include "platform/platform.hpp"

using namespace cairn;

namespace {

/// The console's port: tests give each run a port of its own through CAIRN_CONSOLE_PORT, which
/// only test mode (a CAIRN_RPC endpoint) honours.
int consolePort() {
  const bool testMode = !platform::envVar("CAIRN_RPC").value_or("").empty();
  return consolePortFor(testMode, platform::envVar("CAIRN_CONSOLE_PORT"));
}

/// The parent: the banner and the address line once, then the children.
int superviseMiner() {
  const Files files = locateFiles();
  Log log(files);
  std::fputs(fmt::format(zh::banner, CAIRN_VERSION_TEXT).c_str(), stdout);
  std::fputs(fmt::format(zh::consoleAddress, consolePort()).c_str(), stdout);
  std::fflush(stdout);
  std::stop_source stopping;
  // Detached: a child that ends for good ends the parent with no request to stop ever coming.
  std::thread([&stopping] {
    platform::waitForStopSignal();
    stopping.request_stop();
  }).detach();
  const int status = supervise(log, systemClock(), stopping.get_token());
  std::fflush(nullptr);
  platform::stopSignalHandled();
  return status;
}

/// The child: the miner, its `start` under the supervisor from 1.
int runMiner(std::int64_t start) {
  platform::endWithParent();
  // Before any task can hash or draw random bytes.
  if (!platform::initCryptoLibraries()) {
    std::fprintf(stderr, "libsodium could not start\n");
    return childStoppedForGood;
  }
  const Files files = locateFiles();
  Log log(files);
  const int port = consolePort();

  RpcConfig rpc = setupRPC(files, log);
  // Honoured only against the single endpoint of CAIRN_RPC, never on the public chain.
  OptBig testDifficulty =
      rpc.testMode ? parseTestDifficulty(platform::envVar("CAIRN_TEST_DIFFICULTY")) : std::nullopt;
  const auto program = makeProgram({.files = files,
                                    .log = log,
                                    .rpc = std::move(rpc),
                                    .consolePort = port,
                                    .testDifficulty = std::move(testDifficulty),
                                    .supervised = true,
                                    .start = start,
                                    .resumeMining = platform::envVar(resumeVar) == "1",
                                    .givingUp = [] { platform::reportToParent(minerGivesUp); }});
  // The parent starts the next child with mining on again only if it was on.
  program->session.onRunningChange([](bool on) { platform::reportToParent(on ? minerMining : minerIdle); });
  if (!program->bindConsole()) {
    // Before any task starts, so that nothing is running when the program ends here.
    showRunningConsole(log, port);
    std::fflush(nullptr);
    return childStoppedForGood;
  }
  // Every path out of this function passes through a request to stop, which this task takes
  // (or ends the process without returning); it has ended by the time its destructor joins it.
  std::stop_source stopping;
  std::jthread signalTask([&stopping] {
    platform::waitForStopSignal();
    stopping.request_stop();
  });
  // The console closes its port as soon as the program is asked to stop, so that no new action
  // begins while the tasks stop; the requests it has taken are answered (a claim waiting for its
  // receipt ends with the lane's grace) and it is joined below.
  std::jthread consoleTask([&program, stop = stopping.get_token()] { serve(program->server, stop); });
  // The browser opens on the first start only: a restart keeps the page the user has open.
  std::jthread browserTask;
  if (start == 1) browserTask = std::jthread(openConsoleLater, port);
  const RunEnd end = program->run(stopping.get_token());
  stopping.request_stop();
  consoleTask.join();
  if (browserTask.joinable()) browserTask.join();
  log.logLine(zh::exited);
  std::fflush(nullptr);
  const int status = end == RunEnd::cardStaysHung ? childCardStaysHung : childStopped;
  // A hung card's task still runs inside its call, with references into the program, and the
  // signal task may still wait: the process ends here, before anything is destroyed.
  if (program->leftHungTasks() || end == RunEnd::cardStaysHung) {
    platform::stopSignalHandled();
    std::_Exit(status);
  }
  // Last: on Windows a closed console window ends the process as soon as this is told.
  platform::stopSignalHandled();
  return status;
}

}  // namespace

int main() {
  // Before any thread starts: every thread inherits it, and only the signal task takes them.
  platform::holdStopSignals();
  platform::setConsoleUTF8();
  const std::string child = platform::envVar(childVar).value_or("");
  if (child.empty()) return superviseMiner();
  return runMiner(std::max<std::int64_t>(1, std::atoll(child.c_str())));
}
