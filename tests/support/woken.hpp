#pragma once
// Whether a wake-up was pending, taken as the task that waits on it would take it.

#include <chrono>

#include "base/queues.hpp"
#include "fast_clock.hpp"

namespace cairn::testing {

/// Takes a pending signal without any real wait; whether there was one.
inline bool woken(WakeSignal& wake) {
  FastClock clock;
  return wake.waitFor(clock, std::chrono::nanoseconds(0), {});
}

}  // namespace cairn::testing
