#pragma once
// Each card's temperatures, power draw and fan, read in a task of its own, and the two limits
// on its hottest temperature: above the temperature limit a card's duty is lowered step by
// step, and raised again once it has cooled; above the stop limit it stops searching until it
// has cooled well below.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "base/clock.hpp"
#include "gpu/sensors.hpp"
#include "mining/worker.hpp"

namespace cairn {

/// The duty a card runs at when the temperature limit does not hold it back.
inline constexpr std::int64_t fullDuty = 100;
/// How far one reading above the limit lowers the duty, and one well below it raises it again.
inline constexpr std::int64_t thermalDutyStep = 10;
/// The least duty the limit leaves a card.
inline constexpr std::int64_t leastThermalDuty = 10;
/// How far below the limit a card must cool before its duty is raised: no back and forth
/// around the limit itself.
inline constexpr double thermalHysteresisC = 5;

/// The duty cap after one reading of a card, and what changed that the log should say.
struct ThermalStep {
  enum class Change { none, lowered, restored };
  std::int64_t dutyCap = fullDuty;
  Change change = Change::none;  ///< lowered: the first step below full duty; restored: back at it
};

/// One step of the limit: a cap lowered by a step while the card is above `limitC`, raised by
/// one once it is at least the hysteresis below, full duty when the limit is off. An unknown
/// temperature holds the cap where it is.
[[nodiscard]] ThermalStep thermalStep(std::int64_t dutyCap, std::optional<double> tempC, std::int64_t limitC);

/// How far below the stop limit a card must cool before it searches again: a card that stopped
/// hot would be back above the limit within seconds of starting at a smaller gap.
inline constexpr double heatStopGapC = 10;

/// Whether a card is stopped for heat after one reading, and what changed that the log should say.
struct HeatStop {
  enum class Change { none, halted, resumed };
  bool stopped = false;
  Change change = Change::none;
};

/// One step of the stop: a card stops above `stopC` and starts again once it is at least the
/// gap below; it runs whenever the stop is off. An unknown temperature holds it as it is.
[[nodiscard]] HeatStop heatStopStep(bool stopped, std::optional<double> tempC, std::int64_t stopC);

struct HealthEnv {
  SettingsStore& settings;
  Log& log;
  WorkerList& workers;
  Clock& clock;  ///< the rounds' interval is waited through it
  std::chrono::milliseconds interval = std::chrono::seconds(5);
  /// The longest a driver's call may take before the card's figures are marked stale.
  std::chrono::milliseconds readLimit = std::chrono::seconds(2);
};

/// Each worker's card tied to its sensors, and the thread its driver calls are made on.
class HealthMonitor {
 public:
  /// Ties each worker to its card's sensors, logging once per worker which source reads it or why
  /// none can (`missing` holds the reasons of the sources that could not be had).
  HealthMonitor(HealthEnv& env, std::vector<std::unique_ptr<SensorSource>> sources,
                const std::vector<std::string>& missing);
  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;
  ~HealthMonitor();

  /// Whether any worker's card has sensors.
  [[nodiscard]] bool watching() const { return !cards_.empty(); }
  /// Reads every card once (each read bounded by the read limit) and applies both limits.
  void round();

 private:
  struct Card;
  HealthEnv& env_;
  std::vector<std::unique_ptr<SensorSource>> sources_;  // the cards' sensors may use their library
  std::vector<Card> cards_;
};

/// The sensor task: a round every interval until `stop`; ends at once when no card has sensors.
void healthLoop(HealthEnv& env, std::vector<std::unique_ptr<SensorSource>> sources,
                const std::vector<std::string>& missing, const std::stop_token& stop);

}  // namespace cairn
