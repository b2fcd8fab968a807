/*
 * Deals the fault steps in random order and draws the gaps between them, all from the caller's
 * generator, so the order of the draws is part of what a seed reproduces.
 */
#include "schedule.hpp"

#include <algorithm>

namespace cairn::soak {

using namespace std::chrono_literals;

Pace shortPace() {
  return {.window = 8s, .gapMin = 2s, .gapMax = 5s, .chainDown = 10s, .drain = 75s, .baseFee = 20s};
}

Pace longPace() {
  return {.window = 15s, .gapMin = 20s, .gapMax = 60s, .chainDown = 20s, .drain = 90s, .baseFee = 30s};
}

std::vector<Step> rigRound(std::mt19937_64& rng, std::optional<Step> kill) {
  std::vector<Step> round(proxySteps.begin(), proxySteps.end());
  std::ranges::shuffle(round, rng);
  if (kill) {
    // Inserting at size - 3 at the latest leaves three steps after the kill: with eight steps the
    // index is 0 to 5. Fewer than three steps would wrap the unsigned bound.
    std::uniform_int_distribution<std::size_t> at(0, round.size() - 3);
    round.insert(round.begin() + static_cast<std::ptrdiff_t>(at(rng)), *kill);
  }
  return round;
}

std::vector<Step> chainRound(std::mt19937_64& rng) {
  std::vector<Step> round(chainSteps.begin(), chainSteps.end());
  std::ranges::shuffle(round, rng);
  return round;
}

std::chrono::seconds gapBefore(std::mt19937_64& rng, const Pace& pace) {
  std::uniform_int_distribution<long> seconds(pace.gapMin.count(), pace.gapMax.count());
  return std::chrono::seconds(seconds(rng));
}

}  // namespace cairn::soak
