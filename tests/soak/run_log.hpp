#pragma once
// What a soak run saw, as it happened: the faults it injected, the kills and restarts, the
// samples of each rig and of the chain's pool, and the requests its proxies carried. One JSON
// document, which the chain checker reads beside the chain itself.

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace cairn::soak {

class RunLog {
 public:
  RunLog();

  /// Seconds since the run began.
  [[nodiscard]] double now() const;
  /// The same for a moment of the steady clock.
  [[nodiscard]] double at(std::chrono::steady_clock::time_point t) const;

  /// Appends `event` to the array member `list`, stamped with the time ("t") unless it has one.
  void add(const std::string& list, nlohmann::json event);
  /// Sets a member of the document.
  void set(const std::string& key, nlohmann::json value);
  /// Sets a member of the object member `object`.
  void setIn(const std::string& object, const std::string& key, nlohmann::json value);

  /// Writes the document to `path`; returns whether it was written whole.
  [[nodiscard]] bool write(const std::string& path) const;

 private:
  const std::chrono::steady_clock::time_point origin_;
  mutable std::mutex mu_;
  nlohmann::json doc_;  // guarded by mu_
};

}  // namespace cairn::soak
