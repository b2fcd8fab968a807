#pragma once
// What a kill may not break: keys.dat still opens to the wallet's key, config.json still decodes to
// the settings in force, and cairnrig-log.txt holds only whole records.

#include <nlohmann/json.hpp>
#include <string>

#include "base/address.hpp"
#include "rig.hpp"

namespace cairn::soak {

/// Reads the rig's three files as the program would at its next start; the XDG_CONFIG_HOME of
/// this process must be the rig's. Returns {"keysDecode", "configDecode", "logWhole", "records",
/// "problems": [texts]}.
[[nodiscard]] nlohmann::json checkFiles(const Rig& rig, const Address& wallet, const RigSettings& settings);

/// Whether a line of cairnrig-log.txt is one whole record: an RFC 3339 time, a kind the program
/// writes and its fields.
[[nodiscard]] bool wholeRecord(const std::string& line);

}  // namespace cairn::soak
