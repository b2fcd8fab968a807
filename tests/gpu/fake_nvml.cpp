// A stand-in NVIDIA management library for the sensor tests. Its cards are what the test last
// gave fakeSensorsConfigure, read at every nvmlInit_v2: "BUS=TEMP,MILLIWATTS,FAN[,MEMTEMP];..."
// with BUS as "0000:01:00.0" and "-" (or nothing) for a reading the card does not give; "fail"
// makes initialisation fail. Built once complete and once without nvmlDeviceGetPowerUsage and
// nvmlDeviceGetFieldValues (FAKE_NVML_NO_POWER), as an older driver.
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Card {
  std::string bus;
  std::vector<std::string> readings;  // temperature, power, fan, memory temperature
};

// The field value record as the program declares it.
struct FieldValue {
  unsigned fieldId, scopeId;
  long long timestamp, latencyUsec;
  int valueType, nvmlReturn;
  union {
    double dVal;
    unsigned long long ullVal;
  } value;
};
std::vector<Card> cards;
std::string configured;

int reading(void* device, std::size_t which, unsigned* out) {
  const auto& r = static_cast<Card*>(device)->readings;
  if (which >= r.size() || r[which] == "-") return 3;  // NVML_ERROR_NOT_SUPPORTED
  *out = static_cast<unsigned>(std::stoul(r[which]));
  return 0;
}

}  // namespace

extern "C" {

void fakeSensorsConfigure(const char* list) {
  configured = list;
}

int nvmlInit_v2() {
  if (configured == "fail") return 12;  // NVML_ERROR_LIBRARY_NOT_FOUND
  cards.clear();
  std::istringstream list(configured);
  for (std::string item; std::getline(list, item, ';');) {
    Card c;
    c.bus = item.substr(0, item.find('='));
    std::istringstream values(item.substr(item.find('=') + 1));
    for (std::string v; std::getline(values, v, ',');) c.readings.push_back(v);
    cards.push_back(c);
  }
  return 0;
}

int nvmlDeviceGetCount_v2(unsigned* count) {
  *count = static_cast<unsigned>(cards.size());
  return 0;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
  if (index >= cards.size()) return 2;  // NVML_ERROR_INVALID_ARGUMENT
  *device = &cards[index];
  return 0;
}

int nvmlDeviceGetHandleByPciBusId_v2(const char* bus, void** device) {
  for (auto& c : cards)
    if (c.bus == bus) {
      *device = &c;
      return 0;
    }
  return 6;  // NVML_ERROR_NOT_FOUND
}

int nvmlDeviceGetTemperature(void* device, int sensor, unsigned* celsius) {
  return sensor == 0 ? reading(device, 0, celsius) : 2;
}

#ifndef FAKE_NVML_NO_POWER
int nvmlDeviceGetPowerUsage(void* device, unsigned* milliwatts) {
  return reading(device, 1, milliwatts);
}
#endif

int nvmlDeviceGetFanSpeed(void* device, unsigned* percent) {
  return reading(device, 2, percent);
}

#ifndef FAKE_NVML_NO_POWER
// The memory temperature (field 82) as a double, the way some drivers answer it; other fields
// are not supported.
int nvmlDeviceGetFieldValues(void* device, int count, FieldValue* values) {
  for (int i = 0; i < count; ++i) {
    unsigned celsius = 0;
    values[i].nvmlReturn = values[i].fieldId == 82 ? reading(device, 3, &celsius) : 3;
    values[i].valueType = 0;
    values[i].value.dVal = celsius;
  }
  return 0;
}
#endif
}
