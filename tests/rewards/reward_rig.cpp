/*
 * Reads the rig's log back as records, dropping each line's text up to its first space.
 */
#include "reward_rig.hpp"

#include <fstream>

namespace cairn::testing {

std::vector<std::string> RewardRig::records() const {
  std::ifstream in(room.file("cairnrig-log.txt"));
  std::vector<std::string> out;
  // Without a space, npos + 1 wraps to 0 and the whole line is kept.
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

}  // namespace cairn::testing
