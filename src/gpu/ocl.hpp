#pragma once
// The OpenCL 1.2 entry points this program uses, declared here from their documented
// signatures and bound by name from the driver's runtime library at run time: the
// program is built without any OpenCL SDK and runs (without workers) where none is installed.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.hpp"

namespace cairn::ocl {

#if defined(_WIN32) && !defined(_WIN64)
#define CAIRN_CL_CALL __stdcall
#else
#define CAIRN_CL_CALL
#endif

/// Platform, device, context, queue, program, kernel and memory-object handles are opaque; null is none.
using Handle = void*;
using Int = std::int32_t;
using Uint = std::uint32_t;
using Bitfield = std::uint64_t;

inline constexpr Bitfield deviceTypeCPU = 1 << 1;
inline constexpr Bitfield deviceTypeGPU = 1 << 2;
inline constexpr Bitfield deviceTypeAll = 0xFFFFFFFF;

inline constexpr Uint deviceGlobalMemSize = 0x101F;
inline constexpr Uint deviceMaxMemAllocSize = 0x1010;
inline constexpr Uint deviceName = 0x102B;
inline constexpr Uint deviceVendor = 0x102C;
inline constexpr Uint deviceHostUnifiedMemory = 0x1035;
inline constexpr Uint deviceVendorId = 0x1001;
/// cl_khr_pci_bus_info: four cl_uint, domain, bus, device and function.
inline constexpr Uint devicePciBusInfoKhr = 0x410F;
/// AMD's own query: a 24-byte union whose first cl_uint is the type (1: PCIe); for PCIe the
/// bus, device and function are its last three bytes.
inline constexpr Uint deviceTopologyAmd = 0x4037;
inline constexpr Uint topologyTypePcieAmd = 1;
inline constexpr Uint programBuildLog = 0x1183;

inline constexpr Bitfield memReadWrite = 1 << 0;
inline constexpr Bitfield memWriteOnly = 1 << 1;
inline constexpr Bitfield memReadOnly = 1 << 2;

inline constexpr Uint blocking = 1;

using ContextNotify = void(CAIRN_CL_CALL*)(const char*, const void*, std::size_t, void*);
using BuildNotify = void(CAIRN_CL_CALL*)(Handle, void*);

// The 20 entry points in binding order: a missing one is reported by its name, the first
// in this order.
#define CAIRN_OCL_ENTRY_POINTS(X)                                                                           \
  X(clGetPlatformIDs, Int, (Uint, Handle*, Uint*))                                                          \
  X(clGetDeviceIDs, Int, (Handle, Bitfield, Uint, Handle*, Uint*))                                          \
  X(clGetDeviceInfo, Int, (Handle, Uint, std::size_t, void*, std::size_t*))                                 \
  X(clCreateContext, Handle, (const std::intptr_t*, Uint, const Handle*, ContextNotify, void*, Int*))       \
  X(clCreateCommandQueue, Handle, (Handle, Handle, Bitfield, Int*))                                         \
  X(clCreateProgramWithSource, Handle, (Handle, Uint, const char**, const std::size_t*, Int*))              \
  X(clBuildProgram, Int, (Handle, Uint, const Handle*, const char*, BuildNotify, void*))                    \
  X(clGetProgramBuildInfo, Int, (Handle, Handle, Uint, std::size_t, void*, std::size_t*))                   \
  X(clCreateKernel, Handle, (Handle, const char*, Int*))                                                    \
  X(clCreateBuffer, Handle, (Handle, Bitfield, std::size_t, void*, Int*))                                   \
  X(clSetKernelArg, Int, (Handle, Uint, std::size_t, const void*))                                          \
  X(clEnqueueNDRangeKernel, Int,                                                                            \
    (Handle, Handle, Uint, const std::size_t*, const std::size_t*, const std::size_t*, Uint, const Handle*, \
     Handle*))                                                                                              \
  X(clEnqueueReadBuffer, Int,                                                                               \
    (Handle, Handle, Uint, std::size_t, std::size_t, void*, Uint, const Handle*, Handle*))                  \
  X(clEnqueueWriteBuffer, Int,                                                                              \
    (Handle, Handle, Uint, std::size_t, std::size_t, const void*, Uint, const Handle*, Handle*))            \
  X(clFinish, Int, (Handle))                                                                                \
  X(clReleaseMemObject, Int, (Handle))                                                                      \
  X(clReleaseKernel, Int, (Handle))                                                                         \
  X(clReleaseProgram, Int, (Handle))                                                                        \
  X(clReleaseCommandQueue, Int, (Handle))                                                                   \
  X(clReleaseContext, Int, (Handle))

/// The bound entry points, one typed function pointer each.
struct Api {
// The arguments are a name and a parenthesised list: they cannot take parentheses of their own.
#define CAIRN_OCL_SLOT(name, ret, params) \
  ret(CAIRN_CL_CALL* name) params = nullptr;  // NOLINT(bugprone-macro-parentheses)
  CAIRN_OCL_ENTRY_POINTS(CAIRN_OCL_SLOT)
#undef CAIRN_OCL_SLOT
};

/// Loads the system's OpenCL runtime and binds all 20 entry points.
[[nodiscard]] Result<std::shared_ptr<const Api>> bindOCL();

/// Binds the entry points from the named library; none is returned unless all 20 are found.
/// bindOCL uses the system's runtime; tests point it at a library of their own. A loaded
/// library stays loaded for the life of the process.
[[nodiscard]] Result<std::shared_ptr<const Api>> bindFrom(const char* library);

/// Looks one entry point up by name in a loaded library.
[[nodiscard]] Result<void*> oclProc(void* library, const char* name);

}  // namespace cairn::ocl
