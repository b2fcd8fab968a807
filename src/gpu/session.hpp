#pragma once
// Helpers of the device session shared by the operations in this folder: buffers,
// kernel arguments and launches, each turning an OpenCL status into the user's error text.

#include <cstdint>
#include <string_view>

#include "app/result.hpp"
#include "gpu/gpu.hpp"

namespace cairn {

/// "<what> 失败（OpenCL 错误 <status>）", the text of every failed OpenCL step.
[[nodiscard]] Error clStepError(std::string_view what, std::int32_t status);

/// Builds the program from the source for the session's device; a compile failure returns
/// the compiler's log in its text.
[[nodiscard]] Status buildProgram(gpu& g, std::string_view source);

/// The kernel program's source text, which open builds for the device.
[[nodiscard]] std::string_view kernelProgram();

/// Replaces the session's program and its three kernels by ones built from the source: open
/// builds kernelProgram; a test or a benchmark may build another shape of it.
[[nodiscard]] Status useProgram(gpu& g, std::string_view source);

/// A device buffer of the size in bytes, with OpenCL memory flags, no host pointer.
[[nodiscard]] Result<clHandle> buffer(gpu& g, std::uint64_t flags, std::size_t size);

[[nodiscard]] Status setMem(const clHandle& kernel, std::uint32_t index, const clHandle& mem);
[[nodiscard]] Status setU32(const clHandle& kernel, std::uint32_t index, std::uint32_t value);
[[nodiscard]] Status setU64(const clHandle& kernel, std::uint32_t index, std::uint64_t value);
/// 32 bytes passed by value as an OpenCL ulong4.
[[nodiscard]] Status setVec(const clHandle& kernel, std::uint32_t index, const std::uint64_t (&words)[4]);
/// Binds the table chunks to arguments 0..7, the dummy buffer where there is no chunk.
[[nodiscard]] Status setTables(gpu& g, const clHandle& kernel);
/// Enqueues a one-dimensional launch; a local size of 0 lets OpenCL choose.
[[nodiscard]] Status launch(gpu& g, const clHandle& kernel, std::size_t global, std::size_t local);

/// Releases the chunks and result buffers; no table is held afterwards.
void freeBuffers(gpu& g);

}  // namespace cairn
