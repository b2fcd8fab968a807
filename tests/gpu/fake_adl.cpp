// A stand-in AMD display library for the sensor tests, with the structures as the program
// declares them. Its adapters are what the test last gave fakeSensorsConfigure, read at
// ADL_Main_Control_Create:
// "INDEX@BUS.DEVICE.FUNCTION=MILLIDEGREES,FAN[,HOTSPOT,MEMORY[,EDGE]];..." with "-" (or nothing)
// for a reading the card does not give; the hotspot, memory and edge temperatures, whole degrees,
// come from the performance log. Several adapters on one bus are one card with several outputs, as ADL
// lists them.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int maxPath = 256;
struct AdapterInfo {
  int iSize, iAdapterIndex;
  char strUDID[maxPath];
  int iBusNumber, iDeviceNumber, iFunctionNumber, iVendorID;
  char strAdapterName[maxPath], strDisplayName[maxPath];
  int iPresent;
#ifdef _WIN32
  int iExist;
  char strDriverPath[maxPath], strDriverPathExt[maxPath], strPNPString[maxPath];
  int iOSDisplayIndex;
#else
  int iXScreenNum, iDrvIndex;
  char strXScreenConfigName[maxPath];
#endif
};
struct Temperature {
  int iSize, iTemperature;
};
struct FanSpeed {
  int iSize, iSpeedType, iFanSpeed, iFlags;
};

struct SensorData {
  int supported, value;
};
struct PmLog {
  int size;
  SensorData sensors[256];
};

struct Adapter {
  int index, bus, device, function;
  std::string temp, fan, hotspot, memory, edge;
};
std::vector<Adapter> adapters;
std::string configured;

const Adapter* find(int index) {
  for (const auto& a : adapters)
    if (a.index == index) return &a;
  return nullptr;
}

}  // namespace

extern "C" {

void fakeSensorsConfigure(const char* list) {
  configured = list;
}

int ADL_Main_Control_Create(void* (*)(int), int) {
  adapters.clear();
  std::istringstream list(configured);
  for (std::string item; std::getline(list, item, ';');) {
    Adapter a{};
    std::sscanf(item.c_str(), "%d@%d.%d.%d=", &a.index, &a.bus, &a.device, &a.function);
    std::istringstream values(item.substr(item.find('=') + 1));
    std::vector<std::string> given;
    for (std::string v; std::getline(values, v, ',');) given.push_back(v);
    given.resize(5, std::string(1, '-'));
    a.temp = given[0];
    a.fan = given[1];
    a.hotspot = given[2];
    a.memory = given[3];
    a.edge = given[4];
    adapters.push_back(a);
  }
  return 0;
}

int ADL_Adapter_NumberOfAdapters_Get(int* count) {
  *count = static_cast<int>(adapters.size());
  return 0;
}

int ADL_Adapter_AdapterInfo_Get(AdapterInfo* info, int bytes) {
  if (bytes < static_cast<int>(adapters.size() * sizeof(AdapterInfo))) return -1;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    std::memset(&info[i], 0, sizeof(AdapterInfo));
    info[i].iSize = sizeof(AdapterInfo);
    info[i].iAdapterIndex = adapters[i].index;
    info[i].iBusNumber = adapters[i].bus;
    info[i].iDeviceNumber = adapters[i].device;
    info[i].iFunctionNumber = adapters[i].function;
    info[i].iVendorID = 1002;
    info[i].iPresent = 1;
  }
  return 0;
}

int ADL_Overdrive5_Temperature_Get(int index, int controller, Temperature* t) {
  const Adapter* a = find(index);
  if (a == nullptr || controller != 0 || a->temp == "-") return -8;  // ADL_ERR_NOT_SUPPORTED
  t->iTemperature = std::stoi(a->temp);
  return 0;
}

int ADL2_Main_Control_Create(void* (*)(int), int, void** context) {
  static int theContext;
  *context = &theContext;
  return 0;
}

int ADL2_New_QueryPMLogData_Get(void* context, int index, PmLog* log) {
  const Adapter* a = find(index);
  if (context == nullptr || a == nullptr || log->size != sizeof(PmLog)) return -1;
  std::memset(log->sensors, 0, sizeof log->sensors);
  // PMLOG_TEMPERATURE_HOTSPOT, PMLOG_TEMPERATURE_MEM and PMLOG_TEMPERATURE_EDGE
  for (auto [sensor, text] : {std::pair{27, &a->hotspot}, std::pair{9, &a->memory}, std::pair{8, &a->edge}})
    if (*text != "-") log->sensors[sensor] = {1, std::stoi(*text)};
  return 0;
}

int ADL_Overdrive5_FanSpeed_Get(int index, int controller, FanSpeed* f) {
  const Adapter* a = find(index);
  if (a == nullptr || controller != 0 || a->fan == "-" || f->iSpeedType != 1) return -8;
  f->iFanSpeed = std::stoi(a->fan);
  return 0;
}
}
