// NVIDIA's management library: temperature, memory temperature, power draw and fan of each
// NVIDIA card, found by its PCI address. Only the few documented entry points below are used.

#include <optional>
#include <string>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "gpu/sensor_library.hpp"
#include "gpu/sensors.hpp"

namespace cairn {

namespace {

using sensors::bind;

// nvmlReturn_t is a C enum (an int); NVML_SUCCESS is 0. nvmlDevice_t is an opaque pointer.
using NvmlReturn = int;
using NvmlDevice = void*;
constexpr NvmlReturn nvmlSuccess = 0;
// nvmlTemperatureSensors_t: NVML_TEMPERATURE_GPU.
constexpr int nvmlTemperatureGpu = 0;
// The field id NVML_FI_DEV_MEMORY_TEMP: the memory's temperature, in degrees C.
constexpr unsigned nvmlFieldMemoryTemp = 82;

// nvmlValueType_t, the kinds of value a field answers with.
enum class NvmlValueType : int {
  doubleValue,
  unsignedInt,
  unsignedLong,
  unsignedLongLong,
  signedLongLong,
  signedInt
};

// nvmlFieldValue_t, as the library's reference documents it: the caller names the field, the
// library fills in the rest.
struct NvmlFieldValue {
  unsigned fieldId;
  unsigned scopeId;
  long long timestamp;
  long long latencyUsec;
  NvmlValueType valueType;
  NvmlReturn nvmlReturn;
  union {
    double dVal;
    unsigned uiVal;
    unsigned long ulVal;
    unsigned long long ullVal;
    long long sllVal;
    int siVal;
  } value;
};

/// A field's value as a number; none when the library could not give it.
std::optional<double> fieldNumber(const NvmlFieldValue& f) {
  if (f.nvmlReturn != nvmlSuccess) return std::nullopt;
  switch (f.valueType) {
    case NvmlValueType::doubleValue:
      return f.value.dVal;
    case NvmlValueType::unsignedInt:
      return f.value.uiVal;
    case NvmlValueType::unsignedLong:
      return static_cast<double>(f.value.ulVal);
    case NvmlValueType::unsignedLongLong:
      return static_cast<double>(f.value.ullVal);
    case NvmlValueType::signedLongLong:
      return static_cast<double>(f.value.sllVal);
    case NvmlValueType::signedInt:
      return f.value.siVal;
  }
  return std::nullopt;
}

#ifdef _WIN32
constexpr const char* nvmlLibrary = "nvml.dll";
#else
constexpr const char* nvmlLibrary = "libnvidia-ml.so.1";
#endif

struct NvmlApi {
  NvmlReturn(CAIRN_SENSOR_CALL* init)() = nullptr;                                   // nvmlInit_v2
  NvmlReturn(CAIRN_SENSOR_CALL* count)(unsigned*) = nullptr;                         // nvmlDeviceGetCount_v2
  NvmlReturn(CAIRN_SENSOR_CALL* byIndex)(unsigned, NvmlDevice*) = nullptr;           // ..._v2
  NvmlReturn(CAIRN_SENSOR_CALL* byPciBusId)(const char*, NvmlDevice*) = nullptr;     // ..._v2
  NvmlReturn(CAIRN_SENSOR_CALL* temperature)(NvmlDevice, int, unsigned*) = nullptr;  // degrees C
  NvmlReturn(CAIRN_SENSOR_CALL* powerUsage)(NvmlDevice, unsigned*) = nullptr;        // milliwatts
  NvmlReturn(CAIRN_SENSOR_CALL* fanSpeed)(NvmlDevice, unsigned*) = nullptr;          // percent
  NvmlReturn(CAIRN_SENSOR_CALL* fieldValues)(NvmlDevice, int, NvmlFieldValue*) = nullptr;  // since 2017
};

class NvmlCard : public CardSensors {
 public:
  NvmlCard(const NvmlApi& api, NvmlDevice device)
      : api_(api), device_(device) {}  // a copy: outlives its source

  Result<SensorReading> read() override {
    SensorReading r;
    unsigned value = 0;
    // A reading the library lacks, or that the card does not support, is left out alone.
    if (api_.temperature && api_.temperature(device_, nvmlTemperatureGpu, &value) == nvmlSuccess)
      r.tempC = value;
    if (api_.powerUsage && api_.powerUsage(device_, &value) == nvmlSuccess) r.powerW = value / 1000.0;
    if (api_.fanSpeed && api_.fanSpeed(device_, &value) == nvmlSuccess) r.fanPct = value;
    NvmlFieldValue mem{};
    mem.fieldId = nvmlFieldMemoryTemp;
    // Cards without a memory sensor answer the field with an error, or with 0 on some drivers.
    if (api_.fieldValues && api_.fieldValues(device_, 1, &mem) == nvmlSuccess)
      if (auto t = fieldNumber(mem); t && *t > 0) r.memTempC = t;
    if (!r.tempC && !r.powerW && !r.fanPct && !r.memTempC)
      return fail(zh::nvmlNoReading, SensorFailure::noReading);
    return r;
  }

 private:
  NvmlApi api_;
  NvmlDevice device_;
};

class Nvml : public SensorSource {
 public:
  explicit Nvml(const NvmlApi& api) : api_(api) {}

  std::string_view name() const override { return "NVML"; }
  bool serves(std::uint32_t vendorId) const override { return vendorId == pciVendorNvidia; }

  std::unique_ptr<CardSensors> card(std::uint32_t vendorId, const std::optional<PciAddress>& pci) override {
    if (!serves(vendorId)) return nullptr;
    NvmlDevice device = nullptr;
    if (pci) {
      if (api_.byPciBusId(pci->text().c_str(), &device) != nvmlSuccess) return nullptr;
    } else {
      unsigned n = 0;
      if (api_.count(&n) != nvmlSuccess || n != 1 || api_.byIndex(0, &device) != nvmlSuccess) return nullptr;
    }
    return std::make_unique<NvmlCard>(api_, device);
  }

 private:
  NvmlApi api_;
};

}  // namespace

Result<std::unique_ptr<SensorSource>> loadNvml(const char* library) {
  if (library == nullptr) library = nvmlLibrary;
  auto lib = sensors::openLibrary(library);
  if (!lib) return std::unexpected(lib.error());
  NvmlApi api;
  bind(*lib, api.init, "nvmlInit_v2");
  bind(*lib, api.count, "nvmlDeviceGetCount_v2");
  bind(*lib, api.byIndex, "nvmlDeviceGetHandleByIndex_v2");
  bind(*lib, api.byPciBusId, "nvmlDeviceGetHandleByPciBusId_v2");
  bind(*lib, api.temperature, "nvmlDeviceGetTemperature");
  bind(*lib, api.powerUsage, "nvmlDeviceGetPowerUsage");
  bind(*lib, api.fanSpeed, "nvmlDeviceGetFanSpeed");
  bind(*lib, api.fieldValues, "nvmlDeviceGetFieldValues");
  if (!api.init || !api.count || !api.byIndex || !api.byPciBusId)
    return fail(fmt::format(zh::libraryTooOld, library), SensorFailure::libraryTooOld);
  if (NvmlReturn r = api.init(); r != nvmlSuccess)
    return fail(fmt::format(zh::nvmlInitFailed, r), SensorFailure::initFailed);
  return std::unique_ptr<SensorSource>(std::make_unique<Nvml>(api));
}

}  // namespace cairn
