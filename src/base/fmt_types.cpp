/*
 * Spells whole seconds as hours, minutes and seconds by division and remainder: 3605 gives "1h5s",
 * and 90000 gives "25h", without days.
 */
#include "base/fmt_types.hpp"

namespace cairn {

std::string formatDuration(std::chrono::seconds d) {
  long long s = d.count();
  if (s == 0) return "0s";
  std::string out;
  if (s < 0) {
    out = "-";
    s = -s;
  }
  const long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (m > 0) out += std::to_string(m) + "m";
  if (sec > 0) out += std::to_string(sec) + "s";
  return out;
}

}  // namespace cairn
