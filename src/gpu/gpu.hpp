#pragma once
// GPU compute: device discovery and what a device's failures mean. The session on a device,
// its element table and the operations the miner runs on it are in gpu/session.hpp.
// Nothing here takes a lock.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "gpu/pci.hpp"

namespace cairn {

/// Elements per table chunk: OpenCL caps single allocations, so the table is split into
/// buffers of 2^24 elements (512 MiB).
inline constexpr std::uint32_t chunkElements = 1u << 24;
/// The largest table a session accepts: 8 chunks, 4 GiB.
inline constexpr std::uint32_t maxTableSize = 1u << 27;
/// Nonces one search launch can report; the count of further hits is returned instead.
inline constexpr std::uint32_t maxFound = 1024;

namespace ocl {
struct Api;
}

/// One OpenCL device as discovery found it. The device belongs to the runtime and is never
/// released, so the record copies freely; a session on it is a DeviceSession.
struct GpuDevice {
  std::shared_ptr<const ocl::Api> api;  ///< the runtime the device was found through
  void* dev = nullptr;                  ///< the runtime's device; null in records made by tests
  std::string name;
  std::string vendor;
  std::uint64_t mem = 0;  ///< global memory in bytes; 0 when unknown (disables the memory check)
  std::uint64_t maxAlloc = 0;
  bool unified = false;           ///< shares memory with the host (an integrated device)
  std::uint32_t vendorId = 0;     ///< the PCI vendor; 0 when unknown
  std::optional<PciAddress> pci;  ///< none when the driver does not tell
};

/// What failed in a GPU operation. The worker that drives the device stops for good on `hard`
/// and `selfTest`; on every other kind it rebuilds the session and tries again.
enum class GpuFailure {
  stepFailed = 1,       ///< an OpenCL step failed
  hard,                 ///< the device cannot mine at all (too little memory)
  selfTest,             ///< the device's results disagree with the processor: it is never trusted again
  runtimeMissing,       ///< the OpenCL runtime library is not installed
  functionMissing,      ///< the runtime lacks an entry point the miner calls
  noPlatform,           ///< the runtime lists no platform
  noDevice,             ///< no platform has a device of the requested type
  contextFailed,        ///< the device's context could not be created
  queueFailed,          ///< the device's command queue could not be created
  programFailed,        ///< the program object could not be created from its source
  buildFailed,          ///< the kernels did not compile (the compiler's log is in the text)
  kernelFailed,         ///< a kernel could not be taken from the built program
  allocationFailed,     ///< a device buffer could not be allocated
  tooLittleMemory,      ///< a session was opened on a table above 90 % of the device's memory
  tableSizeOutOfRange,  ///< a table size of 0 or above maxTableSize
  noTable,              ///< a search before any table was built
  stopped,              ///< a stop request ended the operation between two of its steps
};
template <>
inline constexpr std::string_view kindDomain<GpuFailure> = "gpu";
inline constexpr auto gpuFailureNames = std::to_array<std::string_view>(
    {"stepFailed", "hard", "selfTest", "runtimeMissing", "functionMissing", "noPlatform", "noDevice",
     "contextFailed", "queueFailed", "programFailed", "buildFailed", "kernelFailed", "allocationFailed",
     "tooLittleMemory", "tableSizeOutOfRange", "noTable", "stopped"});
template <>
inline constexpr std::span<const std::string_view> kindNames<GpuFailure> = gpuFailureNames;

/// Loads the OpenCL runtime and lists the devices of every platform (GPUs unless
/// CAIRN_CL_DEVICE_TYPE asks for "cpu" or "all"), platforms and devices in returned order.
[[nodiscard]] Result<std::vector<GpuDevice>> listGPUs();

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::GpuFailure> : std::true_type {};
