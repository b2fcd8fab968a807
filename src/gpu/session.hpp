#pragma once
// The session on one GPU: its OpenCL context, queue and kernel program, the element table in
// device memory, and the operations the miner runs on it (table build, search, exact hits,
// element read-back, the batch autotune). A session belongs to one task; nothing here takes a lock.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace cairn {

/// What one search launch found.
struct Found {
  std::vector<std::uint64_t> nonces;  ///< at most maxFound, in the order the device stored them
  std::uint32_t overflow = 0;         ///< further qualifying nonces that did not fit
};

/// What autotune chose: the search batch and the rate measured with it.
struct Tuning {
  std::uint32_t batch = 0;  ///< nonces per search launch
  double rate = 0;          ///< nonces per second; 0 when no search succeeded
};

/// The OpenCL objects of a session (gpu/session_state.hpp, for this folder alone).
struct SessionState;

/// An open session on a device. Made only by `open`; its OpenCL objects are released when it
/// goes away (the runtime keeps an object that queued work still uses until that work is done).
/// Move-only; a moved-from session may only be destroyed or assigned to.
class DeviceSession {
 public:
  /// Opens a session: context, queue, the kernel program built for the device, and memory for
  /// a table of n elements. Whatever a failed open made is released before it returns.
  [[nodiscard]] static Result<DeviceSession> open(const GpuDevice& device, std::uint32_t n);

  DeviceSession(DeviceSession&& other) noexcept;
  DeviceSession& operator=(DeviceSession&& other) noexcept;
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
  ~DeviceSession();

  /// Re-sizes the table memory for n elements; no table is held afterwards. Lack of memory
  /// is a GpuFailure::hard.
  [[nodiscard]] Status resize(std::uint32_t n);
  /// Fills the table with element(j, height) for every j below tableSize.
  [[nodiscard]] Status buildTable(std::uint32_t height);
  /// The table elements at the indexes (each below tableSize), big-endian with first byte 0.
  [[nodiscard]] Result<std::vector<Hash32>> readElements(std::span<const std::uint32_t> indexes);
  /// The exact hits of nonceBase .. nonceBase + count - 1 over the built table.
  [[nodiscard]] Result<std::vector<Hash32>> hits(std::uint64_t nonceBase, std::uint32_t count,
                                                 const Hash32& msg);
  /// The nonces from nonceBase (batch rounded up to 256, wrapping) whose hit is below the
  /// target; refused while no table is built.
  [[nodiscard]] Result<Found> search(std::uint64_t nonceBase, std::uint32_t batch, const Hash32& msg,
                                     const Hash32& target);
  /// Chooses the search batch (the first power of two from 2^16 whose search takes 125 ms, at
  /// most 2^26; the one tried last when a search fails) and measures the rate with it. Needs a table.
  [[nodiscard]] Tuning autotune(const Clock& clock);
  /// Replaces the program and its three kernels by ones built from the source, or keeps them
  /// when it does not build (the error carries the compiler's log). open builds kernelProgram();
  /// a test or a benchmark may build another shape of it.
  [[nodiscard]] Status useProgram(std::string_view source);

  [[nodiscard]] const GpuDevice& device() const;
  [[nodiscard]] std::uint32_t tableSize() const;
  /// The height whose table the memory holds; -1 for none.
  [[nodiscard]] std::int64_t height() const;
  /// The buffers the table is split into.
  [[nodiscard]] std::size_t chunkCount() const;

 private:
  explicit DeviceSession(std::unique_ptr<SessionState> state);
  /// The session's objects, for the operations of this folder and the kernels' own tests.
  friend SessionState& sessionState(DeviceSession& session);

  std::unique_ptr<SessionState> s_;
};

/// The kernel program's source text, which open builds for the device.
[[nodiscard]] std::string_view kernelProgram();

}  // namespace cairn
