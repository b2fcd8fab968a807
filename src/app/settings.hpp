#pragma once
// The user settings, config.json beside the program, and their ranges.

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

/// Where a listener is opened: an IPv4 address and a port. Port 0 is no listener at all.
struct ListenAddress {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;
  bool operator==(const ListenAddress&) const = default;
  [[nodiscard]] bool on() const { return port != 0; }
  /// The address alone, "192.168.1.5".
  [[nodiscard]] std::string host() const;
  /// As config.json writes it, "192.168.1.5:9108"; "" for none.
  [[nodiscard]] std::string text() const;
};

/// A listen address from its text: "" for none, else a dotted IPv4 address, a colon and a port
/// 1..65535 (0.0.0.0 listens on every interface). Names are not taken: they would need a lookup.
[[nodiscard]] std::optional<ListenAddress> parseListenAddress(std::string_view text);

/// The settings in force; each member's default is here, its name, key and range in settingRows.
struct Settings {
  std::int64_t proofsPerEpoch = 2;
  std::int64_t duty = 100;  ///< percent
  bool autoClaim = true;
  double claimEveryH = 6;  ///< hours
  /// The temperature a card is held below, °C: tempLimitOff, or tempLimitMin..tempLimitMax.
  std::int64_t tempLimitC = 0;
  /// The gas price ceiling, gwei: maxGasPriceMinGwei..maxGasPriceMaxGwei.
  double maxGasPriceGwei = maxGasPriceDefaultGwei;
  /// The temperature at which a card stops searching, °C: tempStopOff, or tempStopMin..tempStopMax.
  std::int64_t tempStopC = 0;
  /// Where the listener for /metrics alone is opened, for a monitoring host; none by default.
  ListenAddress metricsListen{};
};

inline constexpr std::int64_t tempLimitOff = 0;
inline constexpr std::int64_t tempLimitMin = 50;
inline constexpr std::int64_t tempLimitMax = 95;

// The stop guards the card where the duty cap could not hold it: it is meant to sit above the
// limit, and memory chips are rated to about 105 °C (GDDR6X to 110), so its range reaches higher.
inline constexpr std::int64_t tempStopOff = 0;
inline constexpr std::int64_t tempStopMin = 60;
inline constexpr std::int64_t tempStopMax = 110;

/// What a decoded record holds for a whole number it did not mention: outside every range, so
/// that applying it changes nothing.
inline constexpr std::int64_t wholeNotGiven = std::numeric_limits<std::int64_t>::min();
/// What a decoded record holds for a number it did not mention: outside every range too.
inline constexpr double numberNotGiven = -std::numeric_limits<double>::infinity();
/// What a decoded record holds for a listen address it did not mention: no text reads as it.
inline constexpr ListenAddress listenNotGiven{{255, 255, 255, 255}, 0};

/// Where a setting lives in Settings: its type is the setting's type.
using SettingField =
    std::variant<std::int64_t Settings::*, bool Settings::*, double Settings::*, ListenAddress Settings::*>;

/// One setting, as decoding and encoding config.json, the console's settings request and the
/// state document all read it. Its default is the one of its member in Settings.
struct SettingRow {
  std::string_view member;  ///< its name in config.json and in the settings request (any case)
  std::string_view docKey;  ///< its key in the state document
  SettingField field;
  double min;  ///< the range of a number, both ends included; a switch has none
  double max;
  std::optional<double> alsoValid;  ///< a value outside the range that is valid too (a limit switched off)
  /// config.json holds it only when it differs from its default, so that the files written
  /// before it existed stay as they were.
  bool writtenWhenChanged;
};

/// The settings: one row each, in the order config.json lists them.
inline constexpr std::array settingRows{
    SettingRow{"proofsPerEpoch", "ppe", &Settings::proofsPerEpoch, 1, 20, std::nullopt, false},
    SettingRow{"duty", "duty", &Settings::duty, 10, 100, std::nullopt, false},
    SettingRow{"autoClaim", "autoClaim", &Settings::autoClaim, 0, 0, std::nullopt, false},
    SettingRow{"claimEveryHours", "claimEvery", &Settings::claimEveryH, 1, 168, std::nullopt, false},
    SettingRow{"tempLimitC", "tempLimit", &Settings::tempLimitC, tempLimitMin, tempLimitMax, tempLimitOff,
               true},
    SettingRow{"maxGasPriceGwei", "maxGasPriceGwei", &Settings::maxGasPriceGwei, maxGasPriceMinGwei,
               maxGasPriceMaxGwei, std::nullopt, true},
    SettingRow{"tempStopC", "tempStop", &Settings::tempStopC, tempStopMin, tempStopMax, tempStopOff, true},
    SettingRow{"metricsListen", "metricsListen", &Settings::metricsListen, 0, 0, std::nullopt, true},
};

/// A listen address in the state document: its text. The JSON library looks for this name.
void to_json(  // NOLINT(readability-identifier-naming)
    nlohmann::json& out, const ListenAddress& address);

/// Whether the record's value of the row passes the row's check; a switch always does, a listen
/// address whenever it is one.
[[nodiscard]] bool settingValid(const SettingRow& row, const Settings& s);

/// The row's value in the record as config.json writes it.
[[nodiscard]] std::string settingText(const SettingRow& row, const Settings& s);

/// A record that gives nothing, where decoding starts: each number lies outside its range, so
/// that applying what a text did not mention keeps the value in force. Only a switch has no such
/// value: a missing one is off.
inline constexpr Settings nothingGiven = [] {
  Settings s;
  for (const SettingRow& row : settingRows) {
    if (const auto* whole = std::get_if<std::int64_t Settings::*>(&row.field)) s.*(*whole) = wholeNotGiven;
    if (const auto* on = std::get_if<bool Settings::*>(&row.field)) s.*(*on) = false;
    if (const auto* number = std::get_if<double Settings::*>(&row.field)) s.*(*number) = numberNotGiven;
    if (const auto* listen = std::get_if<ListenAddress Settings::*>(&row.field))
      s.*(*listen) = listenNotGiven;
  }
  return s;
}();

/// The gas price ceiling of the settings in wei, rounded to the nearest wei.
[[nodiscard]] mpz_class maxGasPriceWei(const Settings& s);

/// Decodes a settings JSON object: keys match the rows' members without regard to case, unknown
/// keys are ignored, missing keys and nulls decode as in nothingGiven. None when the text is not
/// JSON, not an object, or a value has the wrong type (a fraction or text for an integer, ...).
[[nodiscard]] std::optional<Settings> decodeSettings(std::string_view json);

/// config.json's text: one line per row, without a final line feed; a row written only when
/// changed adds its line only when it differs from its default.
[[nodiscard]] std::string encodeSettings(const Settings& s);

/// The settings in force and config.json. Its lock guards the settings only.
class SettingsStore {
 public:
  SettingsStore(const Files& files, Log& log) : path_(files.path("config.json")), log_(log) {}

  /// Reads config.json and applies what it holds. A member of the wrong type or outside its
  /// range keeps its default alone, with a log line; a file that is missing or no JSON object
  /// leaves every default, silently.
  void loadSettings() EXCLUDES(saveMu_, mu_);
  /// Stores each member of the record that passes its row's check (a switch always does); the
  /// others keep their value, so that a record decoded from nothingGiven changes only what it gave.
  void apply(const Settings& record) EXCLUDES(mu_);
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
