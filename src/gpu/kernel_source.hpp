#pragma once
// The kernel program (kernels.cl), embedded at build time.

namespace cairn {

/// The OpenCL C text of the program, zero-terminated.
extern const char kernelSource[];

}  // namespace cairn
