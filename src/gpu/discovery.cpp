#include <algorithm>
#include <array>
#include <cstring>

#include "app/messages_zh.hpp"
#include "gpu/gpu.hpp"
#include "gpu/ocl.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

constexpr ocl::Uint maxPlatforms = 16;
constexpr ocl::Uint maxDevicesPerPlatform = 32;
constexpr std::size_t infoTextBytes = 512;

// GPUs unless CAIRN_CL_DEVICE_TYPE asks otherwise, so that the miner can be tested and
// shown on machines whose only OpenCL device is the processor.
ocl::Bitfield requestedDeviceType() {
  auto v = platform::envVar("CAIRN_CL_DEVICE_TYPE");
  if (v == "cpu") return ocl::deviceTypeCPU;
  if (v == "all") return ocl::deviceTypeAll;
  return ocl::deviceTypeGPU;
}

// A failed query gives the empty text; drivers pad some names with blanks and the NUL.
std::string devString(const ocl::Api& api, void* dev, ocl::Uint query) {
  std::array<char, infoTextBytes> buf{};
  std::size_t size = 0;
  (void)api.clGetDeviceInfo(dev, query, buf.size(), buf.data(), &size);
  size = std::min(size, buf.size());
  while (size > 0 && (buf[size - 1] == '\0' || buf[size - 1] == ' ')) --size;
  return std::string(buf.data(), size);
}

// A failed query gives 0.
std::uint64_t devU64(const ocl::Api& api, void* dev, ocl::Uint query) {
  std::uint64_t v = 0;
  (void)api.clGetDeviceInfo(dev, query, sizeof v, &v, nullptr);
  return v;
}

// The device's PCI address, by the Khronos query or AMD's; none when the driver has neither.
std::optional<PciAddress> pciAddress(const ocl::Api& api, void* dev) {
  std::array<std::uint32_t, 4> khr{};
  if (api.clGetDeviceInfo(dev, ocl::devicePciBusInfoKhr, sizeof khr, khr.data(), nullptr) == 0)
    return PciAddress{khr[0], khr[1], khr[2], khr[3]};
  std::array<std::uint8_t, 24> topology{};
  if (api.clGetDeviceInfo(dev, ocl::deviceTopologyAmd, topology.size(), topology.data(), nullptr) == 0) {
    std::uint32_t type = 0;
    std::memcpy(&type, topology.data(), sizeof type);
    if (type == ocl::topologyTypePcieAmd) return PciAddress{0, topology[21], topology[22], topology[23]};
  }
  return std::nullopt;
}

GpuDevice describe(const std::shared_ptr<const ocl::Api>& api, void* dev) {
  GpuDevice g;
  g.api = api;
  g.dev = dev;
  g.name = devString(*api, dev, ocl::deviceName);
  g.vendor = devString(*api, dev, ocl::deviceVendor);
  g.mem = devU64(*api, dev, ocl::deviceGlobalMemSize);
  g.maxAlloc = devU64(*api, dev, ocl::deviceMaxMemAllocSize);
  std::uint32_t unified = 0;
  (void)api->clGetDeviceInfo(dev, ocl::deviceHostUnifiedMemory, sizeof unified, &unified, nullptr);
  g.unified = unified != 0;
  std::uint32_t vendorId = 0;
  if (api->clGetDeviceInfo(dev, ocl::deviceVendorId, sizeof vendorId, &vendorId, nullptr) == 0)
    g.vendorId = vendorId;
  g.pci = pciAddress(*api, dev);
  return g;
}

}  // namespace

Result<std::vector<GpuDevice>> listGPUs() {
  auto bound = ocl::bindOCL();
  if (!bound) return std::unexpected(bound.error());
  const ocl::Api& api = **bound;
  std::array<void*, maxPlatforms> platforms{};
  ocl::Uint count = 0;
  if (api.clGetPlatformIDs(maxPlatforms, platforms.data(), &count) != 0 || count == 0) {
    return fail(zh::noOpenclPlatform, GpuFailure::noPlatform);
  }
  const auto type = requestedDeviceType();
  std::vector<GpuDevice> found;
  for (ocl::Uint p = 0; p < std::min(count, maxPlatforms); ++p) {
    std::array<void*, maxDevicesPerPlatform> devices{};
    ocl::Uint n = 0;
    // A platform without devices of the type answers with an error: not worth a message.
    if (api.clGetDeviceIDs(platforms[p], type, maxDevicesPerPlatform, devices.data(), &n) != 0) continue;
    for (ocl::Uint d = 0; d < std::min(n, maxDevicesPerPlatform); ++d)
      found.push_back(describe(*bound, devices[d]));
  }
  if (found.empty()) return fail(zh::noOpenclCard, GpuFailure::noDevice);
  return found;
}

}  // namespace cairn
