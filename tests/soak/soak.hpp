#pragma once
// A soak: two rigs on one wallet, each behind its own fault proxy, on a local chain with short
// epochs; faults dealt by three lanes (one per rig, one for the chain) until the time is up; then
// a minute of quiet to measure each rig's rate again, and the chain checker's verdict.

#include <cstdint>
#include <string>

namespace cairn::soak {

struct SoakOptions {
  int minutes = 60;        ///< the whole run; the first round of faults is always dealt whole
  std::string out;         ///< a folder for the rigs, the run file and the report
  std::uint64_t seed = 0;  ///< the faults' order and moments
  int port = 18900;        ///< the local chain's
  std::string difficulty;  ///< each rig's fixed difficulty: a proof every few seconds per device
  std::string program;     ///< cairnrig
  std::string checker;     ///< the chain checker's main script
};

/// Runs the soak and the chain checker; returns the checker's exit status (0: every check held),
/// or 2 when the run itself could not be set up.
int runSoak(const SoakOptions& options);

}  // namespace cairn::soak
