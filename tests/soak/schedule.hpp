#pragma once
// The order and pace of a soak's faults: each lane (one per rig, one for the chain) deals its
// steps in rounds, each round every kind once in a seeded random order, with gaps between them.

#include <chrono>
#include <optional>
#include <random>
#include <vector>

#include "steps.hpp"

namespace cairn::soak {

/// How long faults last and how far apart they come.
struct Pace {
  std::chrono::seconds window;  ///< a proxy fault's time of effect
  std::chrono::seconds gapMin;  ///< between two steps of a lane
  std::chrono::seconds gapMax;
  std::chrono::seconds chainDown;  ///< the stopped chain's pause
  std::chrono::seconds drain;      ///< the drained balance's time: past the gas monitor's 60 s pass
  std::chrono::seconds baseFee;    ///< the raised base fee's time
};

/// A run of a few minutes: one round, the steps close together.
[[nodiscard]] Pace shortPace();
/// A run of an hour or more: rounds until the time is up, a rig mining quietly between steps.
[[nodiscard]] Pace longPace();

/// One round of a rig's lane: every proxy fault once, and `kill` at a random place that is never
/// among the round's last three steps, so that the rig mines again well before the faults end.
[[nodiscard]] std::vector<Step> rigRound(std::mt19937_64& rng, std::optional<Step> kill);
/// One round of the chain's lane: each of its steps once.
[[nodiscard]] std::vector<Step> chainRound(std::mt19937_64& rng);
/// A gap before the next step.
[[nodiscard]] std::chrono::seconds gapBefore(std::mt19937_64& rng, const Pace& pace);

}  // namespace cairn::soak
