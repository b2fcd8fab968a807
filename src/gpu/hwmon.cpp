// The system's hwmon files: temperatures, power draw and fan of the cards whose driver
// publishes them under their PCI device (amdgpu, among others), read as plain text.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "gpu/sensors.hpp"

namespace cairn {

namespace {

namespace fs = std::filesystem;

// amdgpu publishes three temperatures; room for a driver that publishes a few more.
constexpr int maxTemperatures = 8;

/// The number in a sysfs file; none when it is missing or holds anything else.
std::optional<double> readNumber(const fs::path& file) {
  std::ifstream in(file);
  double v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

/// The first word of a sysfs file; empty when it is missing.
std::string readWord(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

/// The "0x"-prefixed hexadecimal number in a sysfs file ("0x1002", "0x030000").
std::optional<std::uint32_t> readHexNumber(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || !text.starts_with("0x")) return std::nullopt;
  auto value = parseHexQuantity(text);
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value->get_ui());
}

/// The first hwmon folder of a PCI device; none when its driver publishes none.
std::optional<fs::path> hwmonOf(const fs::path& device) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(device / "hwmon", ec))
    if (entry.path().filename().string().starts_with("hwmon")) return entry.path();
  return std::nullopt;
}

class HwmonCard : public CardSensors {
 public:
  explicit HwmonCard(fs::path hwmon) : hwmon_(std::move(hwmon)) {}

  Result<SensorReading> read() override {
    SensorReading r;
    // amdgpu labels its temperatures: "edge" is the GPU's, "junction" its hotspot, "mem" the
    // memory's. Other drivers publish one unlabelled temp1, the GPU's.
    for (int n = 1; n <= maxTemperatures; ++n) {
      const std::string stem = "temp" + std::to_string(n);
      const auto milli = readNumber(hwmon_ / (stem + "_input"));
      if (!milli) continue;
      const std::string label = readWord(hwmon_ / (stem + "_label"));
      const double c = *milli / 1000.0;
      if (label == "junction")
        r.hotspotTempC = c;
      else if (label == "mem")
        r.memTempC = c;
      else if (label == "edge" || (label.empty() && n == 1))
        r.tempC = c;
    }
    // The average over the driver's own window where it keeps one; else the momentary draw.
    auto micro = readNumber(hwmon_ / "power1_average");
    if (!micro) micro = readNumber(hwmon_ / "power1_input");
    if (micro) r.powerW = *micro / 1e6;
    auto pwm = readNumber(hwmon_ / "pwm1");
    if (pwm && *pwm >= 0 && *pwm <= 255) r.fanPct = *pwm * 100.0 / 255.0;
    if (!r.tempC && !r.powerW && !r.fanPct && !r.memTempC && !r.hotspotTempC)
      return fail(zh::hwmonNoReading, SensorFailure::noReading);
    return r;
  }

 private:
  fs::path hwmon_;
};

struct HwmonDevice {
  PciAddress pci;
  std::uint32_t vendorId;
  fs::path hwmon;
};

class Hwmon : public SensorSource {
 public:
  explicit Hwmon(std::vector<HwmonDevice> devices) : devices_(std::move(devices)) {}

  std::string_view name() const override { return "hwmon"; }
  bool serves(std::uint32_t vendorId) const override {
    for (const auto& d : devices_)
      if (d.vendorId == vendorId) return true;
    return false;
  }

  std::unique_ptr<CardSensors> card(std::uint32_t vendorId, const std::optional<PciAddress>& pci) override {
    const HwmonDevice* match = nullptr;
    int ofVendor = 0;
    for (const auto& d : devices_) {
      if (d.vendorId != vendorId) continue;
      ++ofVendor;
      if (!pci || d.pci == *pci) match = &d;
    }
    if (!match || (!pci && ofVendor != 1)) return nullptr;
    return std::make_unique<HwmonCard>(match->hwmon);
  }

 private:
  std::vector<HwmonDevice> devices_;  ///< display controllers that publish hwmon files
};

}  // namespace

Result<std::unique_ptr<SensorSource>> openHwmon(const std::string& sysRoot) {
  std::vector<HwmonDevice> devices;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "bus/pci/devices", ec)) {
    auto pci = PciAddress::parse(entry.path().filename().string());
    auto hwmon = hwmonOf(entry.path());
    auto deviceClass = readHexNumber(entry.path() / "class");
    auto vendor = readHexNumber(entry.path() / "vendor");
    // Display controllers only (class 0x03xxxx): other devices publish hwmon files too.
    if (!pci || !hwmon || !deviceClass || *deviceClass >> 16 != 0x03 || !vendor) continue;
    devices.push_back({*pci, static_cast<std::uint32_t>(*vendor), *hwmon});
  }
  if (devices.empty()) return fail(zh::hwmonNoFiles, SensorFailure::noCards);
  return std::unique_ptr<SensorSource>(std::make_unique<Hwmon>(std::move(devices)));
}

}  // namespace cairn
