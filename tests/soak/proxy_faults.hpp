#pragma once
// The proxy's faults, put into one rig's requests for a while and taken out again.

#include "rig.hpp"
#include "run_log.hpp"
#include "schedule.hpp"
#include "steps.hpp"

namespace cairn::soak {

/// Injects the proxy fault `step` into the rig's requests, for the pace's window or until the
/// broadcasts it waits for have met it, then passes everything through again. Records the fault
/// with the number of requests that met it; returns whether any did.
[[nodiscard]] bool injectProxyFault(Rig& rig, Step step, const Pace& pace, RunLog& log);

}  // namespace cairn::soak
