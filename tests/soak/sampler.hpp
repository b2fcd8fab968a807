#pragma once
// The soak's instruments, read every second from the rigs' start: each rig's state document
// (its rate, counters, devices and the document's own size) and the processor time it has had,
// its memory, threads and record file every five seconds, and the chain's pool for the wallet's
// transactions stuck behind a nonce gap.

#include <thread>
#include <vector>

#include "base/address.hpp"
#include "devnet_chain.hpp"
#include "rig.hpp"
#include "run_log.hpp"

namespace cairn::soak {

class Sampler {
 public:
  /// Starts sampling at once.
  Sampler(std::vector<Rig*> rigs, const testing::DevnetChain& chain, const Address& wallet, RunLog& log);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  /// Stops and joins.
  ~Sampler() = default;

 private:
  void sampleRig(Rig& rig, bool withProcess);
  void samplePool();
  void run(const std::stop_token& stop);

  std::vector<Rig*> rigs_;
  const testing::DevnetChain& chain_;
  const Address wallet_;
  RunLog& log_;
  std::jthread thread_;  // last: started once the members above exist
};

/// A figure of /proc/PID/status ("VmRSS" in KiB, "Threads"); -1 when it cannot be read.
[[nodiscard]] long processFigure(pid_t pid, std::string_view field);
/// The processor time the process has had, user and system, in seconds; -1 when unknown.
[[nodiscard]] double processorSeconds(pid_t pid);

}  // namespace cairn::soak
