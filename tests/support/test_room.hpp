#pragma once
// A fresh folder per test and a log that writes there.

#include <algorithm>
#include <string>
#include <vector>

#include "app/files.hpp"
#include "app/log.hpp"

namespace cairn::testing {

/// A fresh empty directory under the system's temporary folder.
std::string freshDir(const std::string& name);

/// A log line without its "HH:MM:SS  " time stamp.
std::string withoutTime(const std::string& line);

/// A fresh folder (as baseDir) with a log whose record file lives there.
struct TestRoom {
  explicit TestRoom(const std::string& name) : files{freshDir(name)}, log(files) {}
  /// The log lines written since the last call.
  std::vector<std::string> takeLogs() {
    auto lines = log.logLines();
    std::vector<std::string> out(lines.begin() + static_cast<std::ptrdiff_t>(std::min(taken, lines.size())),
                                 lines.end());
    taken = lines.size();
    return out;
  }
  /// The path of a file in the folder.
  [[nodiscard]] std::string file(const std::string& name) const { return files.path(name); }

  Files files;
  Log log;
  std::size_t taken = 0;
};

}  // namespace cairn::testing
