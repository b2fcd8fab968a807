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

/// What a failed GPU operation means for the worker that drives the device.
enum class GpuFailure {
  stepFailed = 1,  ///< an OpenCL step failed: the session is rebuilt and tried again
  hard,            ///< the device cannot mine at all (too little memory): the worker stops
  selfTest,        ///< the device's results disagree with the processor: it is never trusted again
};
template <>
inline constexpr std::string_view kindDomain<GpuFailure> = "gpu";
inline constexpr auto gpuFailureNames = std::to_array<std::string_view>({"stepFailed", "hard", "selfTest"});
template <>
inline constexpr std::span<const std::string_view> kindNames<GpuFailure> = gpuFailureNames;

/// Loads the OpenCL runtime and lists the devices of every platform (GPUs unless
/// CAIRN_CL_DEVICE_TYPE asks for "cpu" or "all"), platforms and devices in returned order.
[[nodiscard]] Result<std::vector<GpuDevice>> listGPUs();

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::GpuFailure> : std::true_type {};
