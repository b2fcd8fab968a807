#pragma once
// Binding a vendor's sensor library at run time: the entry points are declared in the source
// that calls them, exactly as the vendor documents them, and looked up by name.

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "base/result.hpp"
#include "gpu/sensors.hpp"
#include "platform/platform.hpp"

namespace cairn::sensors {

// On 64-bit Windows there is one calling convention; 32-bit builds would need the vendors' own.
#if defined(_WIN32) && !defined(_WIN64)
#define CAIRN_SENSOR_CALL __stdcall
#else
#define CAIRN_SENSOR_CALL
#endif

/// The library, loaded for the life of the process; its absence is the reason the card has no figures.
[[nodiscard]] inline Result<platform::Library> openLibrary(const char* name) {
  auto lib = platform::loadLibrary(name);
  if (!lib) return fail(fmt::format(zh::libraryMissing, name), SensorFailure::libraryMissing);
  return *lib;
}

/// Points `slot` at the library's entry point of that name; null when the library lacks it.
template <class Fn>
void bind(platform::Library lib, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(platform::librarySymbol(lib, name));
}

}  // namespace cairn::sensors
