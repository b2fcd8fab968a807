#pragma once
// The objects a worker reads and writes, in the program as makeProgram assembles it.

#include "cairnrig/program.hpp"
#include "fast_clock.hpp"
#include "job_chain.hpp"
#include "program_run.hpp"

namespace cairn::testing {

/// A worker environment without a chain: the test publishes jobs and switches mining itself. The
/// worker's naps and back-offs run on a clock that never waits; its device is the one given.
struct WorkerRig {
  explicit WorkerRig(const std::string& name, DeviceOps& ops = openclDevice())
      : room(name),
        device(ops),
        program(makeProgram({.files = room.files,
                             .log = room.log,
                             .rpc = endpointsConfig({closedLoopbackRpc}),
                             .clock = clock,
                             .device = ops})) {
    program->bindChain(connected(false));
  }

  TestRoom room;
  DeviceOps& device;
  FastClock clock;
  std::unique_ptr<Program> program;
  ChainParams& params = program->chain;
  Session& session = program->session;
  SettingsStore& settings = program->settings;
  MiningState& mining = program->mining;
  GasState& gas = program->gas;
  SolutionQueue& queue = program->solutionQueue;
  WorkerList& workers = program->workers;
  WorkerEnv& env = program->workerEnv;

  /// The log lines since the last call, without their time stamps.
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
};

}  // namespace cairn::testing
