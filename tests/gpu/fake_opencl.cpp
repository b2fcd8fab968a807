// A stand-in OpenCL runtime for the loader tests. Built twice: complete (all 20 entry
// points, a fixed set of platforms and devices) and outdated (FAKE_OUTDATED: only the first
// 14, as an old driver whose runtime lacks clFinish).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Handle = void*;

// 17 platforms: platform 0 has no device of the asked type and answers with an error; the
// others have 33 devices each. Device d of platform p is the handle (p << 8 | d) + 1.
constexpr std::uint32_t platforms = 17;
constexpr std::uint32_t devicesPerPlatform = 33;
std::uint64_t askedType = 0;

Handle handle(std::uintptr_t v) {
  return reinterpret_cast<Handle>(v);
}

}  // namespace

extern "C" {

std::uint64_t fakeAskedDeviceType() {
  return askedType;
}

std::int32_t clGetPlatformIDs(std::uint32_t n, Handle* out, std::uint32_t* count) {
  for (std::uint32_t i = 0; i < n && i < platforms; ++i) out[i] = handle(i + 1);
  *count = platforms;
  return 0;
}

std::int32_t clGetDeviceIDs(Handle platform, std::uint64_t type, std::uint32_t n, Handle* out,
                            std::uint32_t* count) {
  askedType = type;
  auto p = reinterpret_cast<std::uintptr_t>(platform) - 1;
  if (p == 0) return -1;  // CL_DEVICE_NOT_FOUND
  for (std::uint32_t d = 0; d < n && d < devicesPerPlatform; ++d) out[d] = handle((p << 8 | d) + 1);
  *count = devicesPerPlatform;
  return 0;
}

// Names come padded the way some drivers pad them: blanks and the terminating zero.
// Device 1 of every platform is named by blanks only and fails every numeric query.
std::int32_t clGetDeviceInfo(Handle device, std::uint32_t query, std::size_t size, void* value,
                             std::size_t* sizeRet) {
  auto id = reinterpret_cast<std::uintptr_t>(device) - 1;
  auto p = id >> 8, d = id & 0xFF;
  std::string text;
  std::uint64_t number = 0;
  switch (query) {
    case 0x102B:
      text = d == 1 ? std::string("    ") + '\0'
                    : "Card " + std::to_string(p) + "." + std::to_string(d) + "  " + '\0';
      break;
    case 0x102C:
      text = std::string("Vendor X ") + '\0';
      break;
    case 0x101F:
      number = (p << 32) + d;
      break;
    case 0x1010:
      number = 1000 + d;
      break;
    case 0x1035:
      number = d % 2;
      break;
    case 0x1001:  // the PCI vendor: platform 2 is NVIDIA's, platform 3 AMD's
      if (p != 2 && p != 3) return -30;
      number = p == 2 ? 0x10DE : 0x1002;
      break;
    case 0x410F: {  // cl_khr_pci_bus_info, on platform 2 only
      if (p != 2) return -30;
      const std::uint32_t info[4] = {1, static_cast<std::uint32_t>(d + 1), 0,
                                     static_cast<std::uint32_t>(d % 2)};
      std::memcpy(value, info, std::min(size, sizeof info));
      return 0;
    }
    case 0x4037: {  // AMD's topology, on platform 3 only: PCIe, bus d + 16, device 3, function 1
      if (p != 3) return -30;
      std::uint8_t topology[24] = {1, 0, 0, 0};
      topology[21] = static_cast<std::uint8_t>(d + 16);
      topology[22] = 3;
      topology[23] = 1;
      std::memcpy(value, topology, std::min(size, sizeof topology));
      return 0;
    }
    default:
      return -30;
  }
  if (d == 1 && text.empty()) return -30;
  if (!text.empty()) {
    std::memcpy(value, text.data(), std::min(size, text.size()));
    if (sizeRet != nullptr) *sizeRet = text.size();
  } else {
    std::memcpy(value, &number, std::min<std::size_t>(size, sizeof number));
  }
  return 0;
}

#define FAKE(name)      \
  std::int32_t name() { \
    return 0;           \
  }
FAKE(clCreateContext)
FAKE(clCreateCommandQueue)
FAKE(clCreateProgramWithSource)
FAKE(clBuildProgram)
FAKE(clGetProgramBuildInfo)
FAKE(clCreateKernel)
FAKE(clCreateBuffer)
FAKE(clSetKernelArg)
FAKE(clEnqueueNDRangeKernel)
FAKE(clEnqueueReadBuffer)
FAKE(clEnqueueWriteBuffer)
#ifndef FAKE_OUTDATED
FAKE(clFinish)
FAKE(clReleaseMemObject)
FAKE(clReleaseKernel)
FAKE(clReleaseProgram)
FAKE(clReleaseCommandQueue)
FAKE(clReleaseContext)
#endif
}
