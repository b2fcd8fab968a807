#pragma once
// The state document: one JSON object with everything the page shows.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "base/address.hpp"
#include "console/env.hpp"
#include "mining/job.hpp"
#include "rewards/rewards.hpp"

namespace cairn {

/// Everything one state document shows, copied under each owner's lock in turn.
struct StateInputs {
  std::optional<Address> walletAddr;  ///< none without a key
  bool running = false;
  std::vector<std::string> logs;
  std::string devErr, chainErr, keyErr;
  std::string recordErr;  ///< the log's: why cairnrig-log.txt takes no record
  Settings settings;
  bool testMode = false;
  std::uint32_t tableSize = 0;
  std::uint64_t submissionGrace = 0;
  std::shared_ptr<const Job> job;
  MiningFigures mining;
  std::int64_t unixNow = 0;  ///< local clock
  RewardSnapshot rewards;
  std::chrono::system_clock::time_point wallNow{};  ///< for "rwAge"
  double uptimeS = 0;                               ///< seconds since the program was made
};

/// Takes the copies: session, job, settings and mining figures, then the reward snapshot;
/// never two locks at once.
[[nodiscard]] StateInputs gatherState(ConsoleEnv& env);

/// The state document. Pure.
[[nodiscard]] nlohmann::json stateDocument(const StateInputs& in);

}  // namespace cairn
