#pragma once
// The user settings, config.json beside the program, and their ranges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/files.hpp"
#include "app/log.hpp"
#include "base/bytes.hpp"
#include "base/thread_safety.hpp"

namespace cairn {

// The highest gas price a transaction is signed at, in gwei. A node or endpoint that quotes a
// wrong price would otherwise have every proof signed at it. BNB Smart Chain's normal price is
// about 0.05 to 1 gwei, and one proof may use up to 1,400,000 gas (submitGasLimit): 0.00007 to
// 0.0014 BNB a proof. The default, 10 gwei, is ten times the top of that and costs at most
// 0.014 BNB a proof, so no normal price ever pauses mining, while a quote of 5000 gwei (7 BNB a
// proof) signs nothing. The range takes fractions of a gwei, since the chain's own price is below
// one, down to 0.01 gwei (below that every normal price would pause mining), and stops at
// 100 gwei (0.14 BNB a proof): room for a congested chain, but the ceiling cannot be switched off.
inline constexpr double maxGasPriceDefaultGwei = 10;
inline constexpr double maxGasPriceMinGwei = 0.01;
inline constexpr double maxGasPriceMaxGwei = 100;
/// What a decoded record holds for a ceiling it did not mention: outside the range, so applying
/// it changes nothing.
inline constexpr double maxGasPriceNotGiven = 0;

struct Settings {
  std::int64_t proofsPerEpoch = 2;  ///< 1..20
  std::int64_t duty = 100;          ///< percent, 10..100
  bool autoClaim = true;
  double claimEveryH = 6;  ///< hours, 1..168
  /// The temperature a card is held below, °C: tempLimitOff, or tempLimitMin..tempLimitMax.
  std::int64_t tempLimitC = 0;
  /// The gas price ceiling, gwei: maxGasPriceMinGwei..maxGasPriceMaxGwei.
  double maxGasPriceGwei = maxGasPriceDefaultGwei;
};

inline constexpr std::int64_t tempLimitOff = 0;
inline constexpr std::int64_t tempLimitMin = 50;
inline constexpr std::int64_t tempLimitMax = 95;
/// What a decoded record holds for a temperature limit it did not mention: outside every range,
/// so applying it changes nothing.
inline constexpr std::int64_t tempLimitNotGiven = -1;

/// A record that gives nothing, where decoding starts: each number lies outside its range, so
/// that applying what a text did not mention keeps the value in force. Only the switch of
/// automatic claiming has no such value: a missing one is off.
inline constexpr Settings nothingGiven{0, 0, false, 0, tempLimitNotGiven, maxGasPriceNotGiven};

/// The gas price ceiling of the settings in wei, rounded to the nearest wei.
[[nodiscard]] mpz_class maxGasPriceWei(const Settings& s);

/// Decodes a settings JSON object: keys match without regard to case, unknown
/// keys are ignored, missing keys decode as in nothingGiven. None when the text is not JSON or a
/// value has the wrong type (a fraction or text for an integer, ...).
[[nodiscard]] std::optional<Settings> decodeSettings(std::string_view json);

/// The six-line config.json text, without a final line feed; a temperature limit in force and a
/// gas price ceiling other than the default each add their line, so that files without them stay
/// as they were.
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
  /// Sets the gas price ceiling (maxGasPriceMinGwei..maxGasPriceMaxGwei, gwei); any other value
  /// keeps the ceiling in force.
  void applyMaxGasPrice(double gwei) EXCLUDES(mu_);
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
