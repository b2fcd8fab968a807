// The chain parameters as the console holds them: bound once by the entry sequence, read under one lock.

#include "console/bound_chain.hpp"

namespace cairn {

void BoundChain::bind(const ChainParams& params) {
  MutexLock lock(stateMu_);
  params_ = params;
}

std::optional<ChainParams> BoundChain::params() const {
  MutexLock lock(stateMu_);
  return params_;
}

}  // namespace cairn
