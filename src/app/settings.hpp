#pragma once
// The four user settings, config.json beside the program, and their ranges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/files.hpp"
#include "app/log.hpp"
#include "base/thread_safety.hpp"

namespace cairn {

struct Settings {
  std::int64_t proofsPerEpoch = 2;  ///< 1..20
  std::int64_t duty = 100;          ///< percent, 10..100
  bool autoClaim = true;
  double claimEveryH = 6;  ///< hours, 1..168
  /// The temperature a card is held below, °C: tempLimitOff, or tempLimitMin..tempLimitMax.
  std::int64_t tempLimitC = 0;
};

inline constexpr std::int64_t tempLimitOff = 0;
inline constexpr std::int64_t tempLimitMin = 50;
inline constexpr std::int64_t tempLimitMax = 95;
/// What a decoded record holds for a temperature limit it did not mention: outside every range,
/// so applying it changes nothing.
inline constexpr std::int64_t tempLimitNotGiven = -1;

/// Decodes a settings JSON object: keys match without regard to case, unknown
/// keys are ignored, missing keys decode as zero (the temperature limit as tempLimitNotGiven). None when the
/// text is not JSON or a value has the wrong type (a fraction or text for an integer, ...).
[[nodiscard]] std::optional<Settings> decodeSettings(std::string_view json);

/// The six-line config.json text, without a final line feed; a temperature limit in force adds
/// its line, so that files without one stay as they were.
[[nodiscard]] std::string encodeSettings(const Settings& s);

/// The settings in force and config.json. Its lock guards the settings only.
class SettingsStore {
 public:
  SettingsStore(const Files& files, Log& log) : path_(files.path("config.json")), log_(log) {}

  /// Reads config.json and applies what it holds; silent on any failure.
  void loadSettings();
  /// Stores each value that lies in its range; the others keep their value.
  void applySettings(std::int64_t proofsPerEpoch, std::int64_t duty, bool autoClaim, double claimEveryH)
      EXCLUDES(mu_);
  /// Switches the temperature limit off (tempLimitOff) or sets it (tempLimitMin..tempLimitMax);
  /// any other value keeps the limit in force.
  void applyTempLimit(std::int64_t celsius) EXCLUDES(mu_);
  /// Replaces config.json whole with the settings in force, one save at a time; a failed write
  /// is logged.
  void saveSettings() EXCLUDES(saveMu_, mu_);
  /// The settings in force.
  [[nodiscard]] Settings settings() const EXCLUDES(mu_);

 private:
  const std::string path_;
  Log& log_;
  Mutex saveMu_ ACQUIRED_BEFORE(mu_);  // one save of config.json at a time
  mutable Mutex mu_;                   // a leaf lock
  Settings settings_ GUARDED_BY(mu_);
};

}  // namespace cairn
