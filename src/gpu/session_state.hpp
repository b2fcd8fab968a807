#pragma once
// Inside a device session: its OpenCL objects and the helpers its operations share (buffers,
// kernel arguments and launches), each turning an OpenCL status into the user's error text.
// For this folder and the tests of the kernels themselves.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "gpu/cl_handle.hpp"
#include "gpu/session.hpp"

namespace cairn {

/// The objects of one session, declared so that the objects that depend on others are released
/// first; the queue's work is waited for before any is.
struct SessionState {
  GpuDevice device;  ///< the runtime and device the objects belong to
  ClContext context;
  ClQueue queue;
  ClProgram program;
  ClKernel kGen;
  ClKernel kSearch;
  ClKernel kHits;
  std::vector<ClMem> chunks;  ///< chunk 0 first
  ClMem dummy;                ///< bound to table arguments that have no chunk
  ClMem bufCount;
  ClMem bufNonces;
  std::uint32_t tableSize = 0;
  std::int64_t height = -1;  ///< the height whose table the chunks hold; -1 for none

  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;
  ~SessionState();
};

SessionState& sessionState(DeviceSession& session);

/// zh::stepFailed with the step's name and OpenCL's status: the text of every failed OpenCL step.
[[nodiscard]] Error clStepError(std::string_view what, std::int32_t status);

/// A device buffer of the size in bytes, with OpenCL memory flags, no host pointer.
[[nodiscard]] Result<ClMem> buffer(SessionState& s, std::uint64_t flags, std::size_t size);

[[nodiscard]] Status setMem(const ClKernel& kernel, std::uint32_t index, const ClMem& mem);
[[nodiscard]] Status setU32(const ClKernel& kernel, std::uint32_t index, std::uint32_t value);
[[nodiscard]] Status setU64(const ClKernel& kernel, std::uint32_t index, std::uint64_t value);
/// 32 bytes passed by value as an OpenCL ulong4.
[[nodiscard]] Status setVec(const ClKernel& kernel, std::uint32_t index, const std::uint64_t (&words)[4]);
/// Binds the table chunks to arguments 0..7, the dummy buffer where there is no chunk.
[[nodiscard]] Status setTables(const SessionState& s, const ClKernel& kernel);
/// Enqueues a one-dimensional launch; a local size of 0 lets OpenCL choose.
[[nodiscard]] Status launch(SessionState& s, const ClKernel& kernel, std::size_t global, std::size_t local);

}  // namespace cairn
