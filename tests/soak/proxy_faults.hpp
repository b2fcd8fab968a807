#pragma once
// The proxy's faults, put into one rig's requests for a while and taken out again.

#include "devnet_chain.hpp"
#include "rig.hpp"
#include "run_log.hpp"
#include "schedule.hpp"
#include "steps.hpp"

namespace cairn::soak {

/// Injects the proxy fault `step` into the rig's requests, for the pace's window or until the
/// broadcasts it waits for have met it, then passes everything through again. A fault of the
/// rig's connection or of its node meets every endpoint the rig has; a swallowing endpoint and
/// a ruinous gas quote are one endpoint's, the one the rig reads from. A transaction dropped
/// from the pool is dropped from the chain itself, right after a node took it. Records the
/// fault with the number of requests that met it; returns whether any did.
[[nodiscard]] bool injectProxyFault(Rig& rig, Step step, const Pace& pace, const testing::DevnetChain& chain,
                                    RunLog& log);

}  // namespace cairn::soak
