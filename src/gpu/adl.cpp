// AMD's display library: temperature and fan of each AMD card, found by its PCI address, and its
// hotspot and memory temperatures where the driver's performance log gives them (and there the
// GPU's temperature too, for the cards that answer no classic call). Only the
// classic adapter, Overdrive 5 and Overdrive 6 calls and the performance-log query are used,
// with the structures AMD's ADL SDK documents for them; a card whose overdrive generation
// answers none has no figures here. Power is left out: its unit differs between generations.

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "gpu/sensor_library.hpp"
#include "gpu/sensors.hpp"

namespace cairn {

namespace {

using sensors::bind;

constexpr int adlOk = 0;
constexpr int adlMaxPath = 256;
// ADL_DL_FANCTRL_SPEED_TYPE_PERCENT
constexpr int fanSpeedTypePercent = 1;

// AdapterInfo as the SDK declares it for Windows: the members after iPresent exist only there.
struct AdapterInfo {
  int iSize;
  int iAdapterIndex;
  char strUDID[adlMaxPath];
  int iBusNumber;
  int iDeviceNumber;
  int iFunctionNumber;
  int iVendorID;
  char strAdapterName[adlMaxPath];
  char strDisplayName[adlMaxPath];
  int iPresent;
#ifdef _WIN32
  int iExist;
  char strDriverPath[adlMaxPath];
  char strDriverPathExt[adlMaxPath];
  char strPNPString[adlMaxPath];
  int iOSDisplayIndex;
#else
  int iXScreenNum;
  int iDrvIndex;
  char strXScreenConfigName[adlMaxPath];
#endif
};

struct AdlTemperature {  // ADLTemperature: millidegrees Celsius
  int iSize;
  int iTemperature;
};

struct AdlFanSpeedValue {  // ADLFanSpeedValue
  int iSize;
  int iSpeedType;
  int iFanSpeed;
  int iFlags;
};

// ADLPMLogDataOutput: one slot per sensor of the performance log, indexed by ADLSensorType.
constexpr int pmLogMaxSensors = 256;
struct AdlSingleSensorData {
  int supported;
  int value;
};
struct AdlPmLogDataOutput {
  int size;
  AdlSingleSensorData sensors[pmLogMaxSensors];
};
// ADLSensorType: PMLOG_TEMPERATURE_EDGE, PMLOG_TEMPERATURE_MEM and PMLOG_TEMPERATURE_HOTSPOT,
// in whole degrees C.
constexpr int pmLogTemperatureEdge = 8;
constexpr int pmLogTemperatureMem = 9;
constexpr int pmLogTemperatureHotspot = 27;

using AdlMalloc = void*(CAIRN_SENSOR_CALL*)(int);
using AdlContext = void*;  // ADL_CONTEXT_HANDLE

struct AdlApi {
  int(CAIRN_SENSOR_CALL* create)(AdlMalloc, int) = nullptr;          // ADL_Main_Control_Create
  int(CAIRN_SENSOR_CALL* adapterCount)(int*) = nullptr;              // ADL_Adapter_NumberOfAdapters_Get
  int(CAIRN_SENSOR_CALL* adapterInfo)(AdapterInfo*, int) = nullptr;  // ADL_Adapter_AdapterInfo_Get
  int(CAIRN_SENSOR_CALL* od5Temperature)(int, int,
                                         AdlTemperature*) = nullptr;  // ADL_Overdrive5_Temperature_Get
  int(CAIRN_SENSOR_CALL* od5FanSpeed)(int, int, AdlFanSpeedValue*) = nullptr;  // ADL_Overdrive5_FanSpeed_Get
  int(CAIRN_SENSOR_CALL* od6Temperature)(int, int*) = nullptr;             // ADL_Overdrive6_Temperature_Get
  int(CAIRN_SENSOR_CALL* create2)(AdlMalloc, int, AdlContext*) = nullptr;  // ADL2_Main_Control_Create
  int(CAIRN_SENSOR_CALL* pmLog)(AdlContext, int,
                                AdlPmLogDataOutput*) = nullptr;  // ADL2_New_QueryPMLogData_Get
  AdlContext context = nullptr;  ///< the performance log's context; null when the library has none
};

// The library allocates the adapter information through this; it is never freed (read once).
void* CAIRN_SENSOR_CALL adlAllocate(int size) {
  return std::malloc(static_cast<std::size_t>(size));
}

class AdlCard : public CardSensors {
 public:
  AdlCard(const AdlApi& api, int adapter) : api_(api), adapter_(adapter) {}

  Result<SensorReading> read() override {
    SensorReading r;
    int milli = 0;
    AdlTemperature t{sizeof(AdlTemperature), 0};
    if (api_.od6Temperature && api_.od6Temperature(adapter_, &milli) == adlOk)
      r.tempC = milli / 1000.0;
    else if (api_.od5Temperature && api_.od5Temperature(adapter_, 0, &t) == adlOk)
      r.tempC = t.iTemperature / 1000.0;
    AdlFanSpeedValue fan{sizeof(AdlFanSpeedValue), fanSpeedTypePercent, 0, 0};
    if (api_.od5FanSpeed && api_.od5FanSpeed(adapter_, 0, &fan) == adlOk) r.fanPct = fan.iFanSpeed;
    readPerformanceLog(r);
    if (!r.tempC && !r.fanPct && !r.memTempC && !r.hotspotTempC)
      return fail(zh::adlNoReading, SensorFailure::noReading);
    return r;
  }

 private:
  // Only the newer cards (Overdrive 8) keep the log; the older ones answer the query with an error.
  void readPerformanceLog(SensorReading& r) {
    if (!api_.pmLog || !api_.context) return;
    auto log = std::make_unique<AdlPmLogDataOutput>();
    log->size = sizeof(AdlPmLogDataOutput);
    if (api_.pmLog(api_.context, adapter_, log.get()) != adlOk) return;
    const auto slot = [&](int sensor) -> std::optional<double> {
      const AdlSingleSensorData& d = log->sensors[sensor];
      return d.supported != 0 ? std::optional<double>(d.value) : std::nullopt;
    };
    r.memTempC = slot(pmLogTemperatureMem);
    r.hotspotTempC = slot(pmLogTemperatureHotspot);
    // The newer cards answer no classic temperature call: their GPU's is the log's edge reading.
    if (!r.tempC) r.tempC = slot(pmLogTemperatureEdge);
  }

  AdlApi api_;  // a copy: outlives its source
  int adapter_;
};

struct AdlAdapter {
  int index;
  PciAddress pci;
};

class Adl : public SensorSource {
 public:
  Adl(const AdlApi& api, std::vector<AdlAdapter> adapters) : api_(api), adapters_(std::move(adapters)) {}

  std::string_view name() const override { return "ADL"; }
  bool serves(std::uint32_t vendorId) const override { return vendorId == pciVendorAmd; }

  std::unique_ptr<CardSensors> card(std::uint32_t vendorId, const std::optional<PciAddress>& pci) override {
    if (!serves(vendorId)) return nullptr;
    if (!pci) return adapters_.size() == 1 ? std::make_unique<AdlCard>(api_, adapters_[0].index) : nullptr;
    for (const auto& a : adapters_)
      // ADL knows no PCI domain: the bus, device and function tell the cards of a PC apart.
      if (a.pci.bus == pci->bus && a.pci.device == pci->device && a.pci.function == pci->function)
        return std::make_unique<AdlCard>(api_, a.index);
    return nullptr;
  }

 private:
  AdlApi api_;
  std::vector<AdlAdapter> adapters_;  ///< one per card (ADL lists an adapter per display output)
};

}  // namespace

Result<std::unique_ptr<SensorSource>> loadAdl(const char* library) {
  if (library == nullptr) library = "atiadlxx.dll";
  auto lib = sensors::openLibrary(library);
  if (!lib) return std::unexpected(lib.error());
  AdlApi api;
  bind(*lib, api.create, "ADL_Main_Control_Create");
  bind(*lib, api.adapterCount, "ADL_Adapter_NumberOfAdapters_Get");
  bind(*lib, api.adapterInfo, "ADL_Adapter_AdapterInfo_Get");
  bind(*lib, api.od5Temperature, "ADL_Overdrive5_Temperature_Get");
  bind(*lib, api.od5FanSpeed, "ADL_Overdrive5_FanSpeed_Get");
  bind(*lib, api.od6Temperature, "ADL_Overdrive6_Temperature_Get");
  bind(*lib, api.create2, "ADL2_Main_Control_Create");
  bind(*lib, api.pmLog, "ADL2_New_QueryPMLogData_Get");
  if (!api.create || !api.adapterCount || !api.adapterInfo)
    return fail(fmt::format(zh::libraryTooOld, library), SensorFailure::libraryTooOld);
  if (int r = api.create(adlAllocate, 1); r != adlOk)
    return fail(fmt::format(zh::adlInitFailed, r), SensorFailure::initFailed);
  // The performance log is read through a context of its own; without one the cards still have
  // their classic figures.
  if (api.create2 && api.create2(adlAllocate, 1, &api.context) != adlOk) api.context = nullptr;
  int count = 0;
  if (api.adapterCount(&count) != adlOk || count <= 0 || count > 256)
    return fail(zh::adlNoCards, SensorFailure::noCards);
  std::vector<AdapterInfo> info(static_cast<std::size_t>(count));
  for (auto& i : info) i.iSize = sizeof(AdapterInfo);
  if (api.adapterInfo(info.data(), static_cast<int>(info.size() * sizeof(AdapterInfo))) != adlOk)
    return fail(zh::adlNoCardList, SensorFailure::noCardList);
  std::vector<AdlAdapter> adapters;
  std::set<std::uint32_t> seen;  // bus << 8 | device << 3 | function
  // ADL lists AMD's adapters only; its vendor number is left alone (written differently by
  // different driver generations).
  for (const auto& i : info) {
    const PciAddress pci{0, static_cast<std::uint32_t>(i.iBusNumber),
                         static_cast<std::uint32_t>(i.iDeviceNumber),
                         static_cast<std::uint32_t>(i.iFunctionNumber)};
    if (seen.insert(pci.bus << 8 | pci.device << 3 | pci.function).second)
      adapters.push_back({i.iAdapterIndex, pci});
  }
  return std::unique_ptr<SensorSource>(std::make_unique<Adl>(api, std::move(adapters)));
}

}  // namespace cairn
