#pragma once
// A card's temperatures (GPU, memory, hotspot), power draw and fan, read through its vendor's library (NVML,
// ADL) or the system's hwmon files. Each source is loaded at run time and is optional: without one a card
// simply has no figures. Nothing here takes a lock or starts a thread; callers that must not stall bound each
// read themselves.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"
#include "gpu/pci.hpp"

namespace cairn {

/// Why a card's sensors give no figures: the card then simply has none to show.
enum class SensorFailure {
  libraryMissing = 1,  ///< the vendor's library is not installed
  libraryTooOld,       ///< the library lacks an entry point the reader needs
  initFailed,          ///< the library refused to start
  noCards,             ///< the source lists no card
  noCardList,          ///< the source could not list its cards
  noReading,           ///< the card answered none of the figures
};
template <>
inline constexpr std::string_view kindDomain<SensorFailure> = "sensor";
inline constexpr auto sensorFailureNames = std::to_array<std::string_view>(
    {"libraryMissing", "libraryTooOld", "initFailed", "noCards", "noCardList", "noReading"});
template <>
inline constexpr std::span<const std::string_view> kindNames<SensorFailure> = sensorFailureNames;

/// One reading of a card; a figure the card or its source does not give is none.
struct SensorReading {
  std::optional<double> tempC;           ///< the GPU's temperature, °C
  std::optional<double> powerW;          ///< the board's power draw, W
  std::optional<double> fanPct;          ///< the fan's speed, percent of its maximum
  std::optional<double> memTempC{};      ///< the memory's temperature, °C
  std::optional<double> hotspotTempC{};  ///< the hottest point of the GPU die (AMD's junction), °C
};

/// The highest of the card's temperatures: memory and hotspot run hotter than the GPU's edge
/// reading, and the limits guard whichever part is closest to harm. None when none is known.
[[nodiscard]] inline std::optional<double> hottestC(const SensorReading& r) {
  std::optional<double> hottest;
  for (const auto& t : {r.tempC, r.memTempC, r.hotspotTempC})
    if (t && (!hottest || *t > *hottest)) hottest = t;
  return hottest;
}

/// The sensors of one card, as a source found them.
class CardSensors {
 public:
  virtual ~CardSensors() = default;
  /// Reads the figures now; fails when the card answers none of them.
  [[nodiscard]] virtual Result<SensorReading> read() = 0;
};

/// A vendor's sensor library, or the system's sensor files.
class SensorSource {
 public:
  virtual ~SensorSource() = default;
  /// Its name in the log: "NVML", "ADL", "hwmon".
  [[nodiscard]] virtual std::string_view name() const = 0;
  /// Whether it knows cards of this PCI vendor.
  [[nodiscard]] virtual bool serves(std::uint32_t vendorId) const = 0;
  /// The sensors of the card at `pci`; with no address, those of the source's only card of the
  /// vendor (several cards without an address cannot be told apart). None when it has no such card.
  [[nodiscard]] virtual std::unique_ptr<CardSensors> card(std::uint32_t vendorId,
                                                          const std::optional<PciAddress>& pci) = 0;
};

/// NVIDIA's management library (nvml.dll on Windows, libnvidia-ml.so.1 elsewhere, or the named
/// file): initialised, or the reason it is not there.
[[nodiscard]] Result<std::unique_ptr<SensorSource>> loadNvml(const char* library = nullptr);

/// AMD's display library (atiadlxx.dll, or the named file), for the cards whose overdrive
/// generation answers the classic temperature and fan calls.
[[nodiscard]] Result<std::unique_ptr<SensorSource>> loadAdl(const char* library = nullptr);

/// The hwmon files of the PCI devices under `sysRoot` ("/sys" on Linux).
[[nodiscard]] Result<std::unique_ptr<SensorSource>> openHwmon(const std::string& sysRoot = "/sys");

/// The sources this system has: NVML, then ADL on Windows or hwmon elsewhere. Those that cannot
/// be had are left out, each with its reason in `missing`.
[[nodiscard]] std::vector<std::unique_ptr<SensorSource>> systemSensorSources(
    std::vector<std::string>& missing);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::SensorFailure> : std::true_type {};
