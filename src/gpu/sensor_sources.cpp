// The sensor sources of the system the program runs on.

#include "gpu/sensors.hpp"

namespace cairn {

std::vector<std::unique_ptr<SensorSource>> systemSensorSources(std::vector<std::string>& missing) {
  std::vector<std::unique_ptr<SensorSource>> sources;
  // NVIDIA's library on every system; AMD's cards through their library on Windows and through
  // the driver's hwmon files elsewhere.
#ifdef _WIN32
  Result<std::unique_ptr<SensorSource>> opened[] = {loadNvml(), loadAdl()};
#else
  Result<std::unique_ptr<SensorSource>> opened[] = {loadNvml(), openHwmon()};
#endif
  for (auto& source : opened) {
    if (source)
      sources.push_back(std::move(*source));
    else
      missing.push_back(source.error().text);
  }
  return sources;
}

}  // namespace cairn
