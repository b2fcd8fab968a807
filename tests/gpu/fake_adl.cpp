// A stand-in AMD display library for the sensor tests, with the structures as the program
// declares them. Its adapters are what the test last gave fakeSensorsConfigure, read at
// ADL_Main_Control_Create:
// "INDEX@BUS.DEVICE.FUNCTION=MILLIDEGREES,FAN;..." with "-" for a reading the card does not give.
// Several adapters on one bus are one card with several outputs, as ADL lists them.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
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

struct Adapter {
  int index, bus, device, function;
  std::string temp, fan;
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
    char temp[16] = {}, fan[16] = {};
    std::sscanf(item.c_str(), "%d@%d.%d.%d=%15[^,],%15s", &a.index, &a.bus, &a.device, &a.function, temp,
                fan);
    a.temp = temp;
    a.fan = fan;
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

int ADL_Overdrive5_FanSpeed_Get(int index, int controller, FanSpeed* f) {
  const Adapter* a = find(index);
  if (a == nullptr || controller != 0 || a->fan == "-" || f->iSpeedType != 1) return -8;
  f->iFanSpeed = std::stoi(a->fan);
  return 0;
}
}
