#pragma once
// The rewards subsystem of the program as makeProgram assembles it, on a client of the test's
// chain, with a wallet loaded and a clock the test moves by hand.

#include <chrono>
#include <memory>
#include <string>

#include "cairnrig/program.hpp"
#include "chain/keys.hpp"
#include "scripted_node.hpp"
#include "shifted_clock.hpp"
#include "test_room.hpp"

namespace cairn::testing {

struct RewardRig {
  TestRoom room;
  /// The local clock: the machine's, moved on by hand.
  ShiftedClock clock;
  std::unique_ptr<Program> program;
  RpcClient& rpc = program->rpc;
  ChainParams& params = program->chain;
  Session& session = program->session;
  SettingsStore& settings = program->settings;
  Sender& sender = program->sender;
  RewardState& rewards = program->rewards;
  WakeSignal& wake = program->rewardWake;
  RewardEnv& env = program->rewardEnv;
  WalletId wallet;

  /// A rig on these endpoints whose wallet is the key's (64 hex digits).
  RewardRig(const std::string& name, const std::vector<std::string>& urls, const ChainParams& chain,
            const std::string& keyHex)
      : room(name),
        program(makeProgram(
            {.files = room.files, .log = room.log, .rpc = endpointsConfig(urls), .clock = clock})) {
    program->bindChain(chain);
    wallet = *sender.setSenderKey(*parsePrivKey(keyHex));
    session.switchWallet(wallet);
  }

  /// The log lines since the last call, without their time stamps.
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
  /// The lines of cairnrig-log.txt without their time stamps.
  [[nodiscard]] std::vector<std::string> records() const;
};

}  // namespace cairn::testing
