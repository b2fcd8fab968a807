/*
 * Collects events from several threads into one JSON document and writes it out at the end. Event
 * times are seconds on the steady clock since construction, so a change of the wall clock does not
 * shift them.
 */
#include "run_log.hpp"

#include <fstream>

namespace cairn::soak {

RunLog::RunLog() : origin_(std::chrono::steady_clock::now()), doc_(nlohmann::json::object()) {
  doc_["startedAtUnix"] =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
}

double RunLog::now() const {
  return at(std::chrono::steady_clock::now());
}

double RunLog::at(std::chrono::steady_clock::time_point t) const {
  return std::chrono::duration<double>(t - origin_).count();
}

void RunLog::add(const std::string& list, nlohmann::json event) {
  // Stamped before the lock is taken, so two threads' events may be stored slightly out of time
  // order.
  if (!event.contains("t")) event["t"] = now();
  std::lock_guard lock(mu_);
  doc_[list].push_back(std::move(event));
}

void RunLog::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  doc_[key] = std::move(value);
}

void RunLog::setIn(const std::string& object, const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  doc_[object][key] = std::move(value);
}

bool RunLog::write(const std::string& path) const {
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = doc_.dump(1);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text << '\n';
  // Closing flushes the buffer, so a full disk shows in the stream's state before it is tested.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace cairn::soak
