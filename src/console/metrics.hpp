#pragma once
// The figures of the state document in the Prometheus text format: GET /metrics.

#include <string>

#include "console/state.hpp"

namespace cairn {

/// The same figures as Prometheus text: the version, uptime, whether mining is on or paused; per
/// device hash rate, hashes searched, temperature, power, fan and duty; the proof counters and gas; the
/// balance and unclaimed rewards; the chain and key errors as 0/1 gauges. Pure.
[[nodiscard]] std::string metricsText(const StateInputs& in);

}  // namespace cairn
