#pragma once
// kill -9 of a rig, at a random moment or while it waits for the receipt of a transaction the
// chain has mined, the files it left behind read back, and its restart on the same folder.

#include <random>
#include <string>

#include "base/address.hpp"
#include "chain_faults.hpp"
#include "devnet_chain.hpp"
#include "rig.hpp"
#include "run_log.hpp"
#include "steps.hpp"

namespace cairn::soak {

/// What a kill and restart need besides the rig.
struct KillEnv {
  testing::DevnetChain& chain;
  ChainFaults& chainFaults;
  RunLog& log;
  std::string program;
  Address wallet;
  RigSettings settings;
};

/// Kills the rig as `step` says, records the kill with the state of its files, books claimable
/// work for its next start, restarts it and presses start (it mines once its devices have passed
/// their self-test). Returns whether the kill came as `step` asked: in a receipt wait, say.
bool killAndRestart(Rig& rig, Step step, KillEnv& env, std::mt19937_64& rng);

}  // namespace cairn::soak
