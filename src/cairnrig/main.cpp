// cairnrig: the entry sequence. The machine's parts go into the program (makeProgram), which
// owns the program's state and lives as long as the process; the order of the steps is fixed.

#include <fmt/format.h>

#include <cstdio>
#include <stop_token>
#include <thread>

#include "app/constants.hpp"
#include "app/files.hpp"
#include "app/log.hpp"
#include "app/messages_zh.hpp"
#include "app/version.hpp"
#include "cairnrig/program.hpp"
#include "chain/rpc_setup.hpp"
#include "console/server.hpp"
#include "platform/platform.hpp"

using namespace cairn;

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

  // The port is known before anything is printed: tests give each run a port of its own
  // through CAIRN_CONSOLE_PORT, which only test mode (a CAIRN_RPC endpoint) honours.
  const bool testMode = !platform::envVar("CAIRN_RPC").value_or("").empty();
  const int port = consolePortFor(testMode, platform::envVar("CAIRN_CONSOLE_PORT"));
  std::fputs(fmt::format(zh::banner, CAIRN_VERSION_TEXT).c_str(), stdout);
  std::fputs(fmt::format(zh::consoleAddress, port).c_str(), stdout);
  std::fflush(stdout);

  RpcConfig rpc = setupRPC(files, log);
  // Honoured only against the single endpoint of CAIRN_RPC, never on the public chain.
  OptBig testDifficulty =
      rpc.testMode ? parseTestDifficulty(platform::envVar("CAIRN_TEST_DIFFICULTY")) : std::nullopt;
  const auto program = makeProgram({.files = files,
                                    .log = log,
                                    .rpc = std::move(rpc),
                                    .consolePort = port,
                                    .testDifficulty = std::move(testDifficulty)});
  if (!program->bindConsole()) {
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
  std::jthread consoleTask([&program, stop = stopping.get_token()] { serve(program->server, stop); });
  std::jthread browserTask(openConsoleLater, port);
  // The listener for a monitoring host, when config.json names one; closed with the console.
  std::jthread metricsTask([&program, stop = stopping.get_token()] {
    metricsListenerLoop(program->console, stop, program->clock);
  });

  program->run(stopping.get_token());
  consoleTask.join();
  metricsTask.join();
  browserTask.join();
  log.logLine(zh::exited);
  std::fflush(nullptr);
  // Last: on Windows a closed console window ends the process as soon as this is told.
  platform::stopSignalHandled();
  return 0;
}
