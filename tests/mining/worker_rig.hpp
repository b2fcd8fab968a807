#pragma once
// The objects a worker reads and writes, wired as the entry sequence wires them.

#include "fast_clock.hpp"
#include "job_chain.hpp"
#include "mining/worker_task.hpp"

namespace cairn::testing {

/// A worker environment without a chain: the test publishes jobs and switches mining itself. The
/// worker's naps and back-offs run on a clock that never waits; its device is the one given.
struct WorkerRig {
  explicit WorkerRig(const std::string& name, DeviceOps& ops = openclDevice()) : room(name), device(ops) {
    session.onWalletSwitch([this](const std::optional<WalletId>& w) { mining.onWalletSwitch(w); });
  }

  TestRoom room;
  DeviceOps& device;
  ChainParams params = connected(false);
  Session session;
  SettingsStore settings{room.files, room.log};
  MiningState mining;
  GasState gas;
  SolutionQueue queue{solutionQueueRoom};
  WorkerList workers;
  FastClock clock;
  WorkerEnv env{params, session, settings,     room.log, mining, gas,
                queue,  workers, std::nullopt, device,   clock};

  /// The log lines since the last call, without their time stamps.
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
};

}  // namespace cairn::testing
