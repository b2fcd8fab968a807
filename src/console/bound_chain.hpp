#pragma once
// The chain parameters as the console sees them: none until the binding check has run.

#include <optional>

#include "base/thread_safety.hpp"
#include "chain/binding.hpp"

namespace cairn {

/// The chain parameters once chainInit has bound them. The console runs before that, so it
/// reads them through this holder: none until bound, never changed afterwards.
class BoundChain {
 public:
  void bind(const ChainParams& params) EXCLUDES(stateMu_);
  [[nodiscard]] std::optional<ChainParams> params() const EXCLUDES(stateMu_);

 private:
  mutable Mutex stateMu_;  // a leaf lock
  std::optional<ChainParams> params_ GUARDED_BY(stateMu_);
};

}  // namespace cairn
