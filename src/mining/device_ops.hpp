#pragma once
// What a worker's task needs from its device, and the OpenCL device every worker of the
// program is given.

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "app/log.hpp"
#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "gpu/session.hpp"
#include "mining/worker.hpp"

namespace cairn {

/// The device operations of a worker's task, each on that worker's session (Worker::session).
/// The program's workers use openclDevice(); a test hands the task a stand-in through
/// WorkerEnv::device, such as a device that fails a number of times.
class DeviceOps {
 public:
  virtual ~DeviceOps() = default;

  /// Opens the worker's session with memory for a table of n elements.
  [[nodiscard]] virtual Status open(Worker& w, std::uint32_t n) = 0;
  /// Releases the worker's session; nothing when none is open.
  virtual void close(Worker& w) = 0;
  /// Proves the open session against the embedded vectors (those with tables up to 2^24
  /// elements, one table build per size and height), logs the count, and sizes the session for
  /// the chain's table of `tableSize` elements. A disagreement is a GpuFailure::selfTest, lack
  /// of memory a GpuFailure::hard. A stop request ends it between two tables.
  [[nodiscard]] virtual Status selfTest(Worker& w, std::uint32_t tableSize, Log& log,
                                        const std::stop_token& stop) = 0;
  /// Fills the session's table with the elements of `height`.
  [[nodiscard]] virtual Status buildTable(Worker& w, std::uint32_t height) = 0;
  /// Compares eight elements of the table just built for `height` (the first, the last and six
  /// random ones) and the hits of eight random nonces with the processor; GpuFailure::selfTest
  /// on a difference.
  [[nodiscard]] virtual Status epochCheck(Worker& w, std::uint32_t height) = 0;
  /// The table elements at the indexes, as DeviceSession::readElements.
  [[nodiscard]] virtual Result<std::vector<Hash32>> readElements(Worker& w,
                                                                 std::span<const std::uint32_t> indexes) = 0;
  /// The exact hits of `count` nonces from nonceBase, as DeviceSession::hits.
  [[nodiscard]] virtual Result<std::vector<Hash32>> hits(Worker& w, std::uint64_t nonceBase,
                                                         std::uint32_t count, const Hash32& msg) = 0;
  /// Searches `batch` nonces from `start`, as DeviceSession::search.
  [[nodiscard]] virtual Result<Found> search(Worker& w, std::uint64_t start, std::uint32_t batch,
                                             const Hash32& msg, const Hash32& target) = 0;
  /// Chooses the search batch on the built table, as DeviceSession::autotune, timed on `clock`.
  [[nodiscard]] virtual Tuning autotune(Worker& w, const Clock& clock) = 0;
};

/// The worker's OpenCL session: each operation is the DeviceSession's of its name, on a session
/// that must be open (all but open and close). The checks read through this object's
/// readElements and hits, so that a stand-in derived from it that alters a read meets them.
class OpenclDevice : public DeviceOps {
 public:
  [[nodiscard]] Status open(Worker& w, std::uint32_t n) override;
  void close(Worker& w) override;
  [[nodiscard]] Status selfTest(Worker& w, std::uint32_t tableSize, Log& log,
                                const std::stop_token& stop) override;
  [[nodiscard]] Status buildTable(Worker& w, std::uint32_t height) override;
  [[nodiscard]] Status epochCheck(Worker& w, std::uint32_t height) override;
  [[nodiscard]] Result<std::vector<Hash32>> readElements(Worker& w,
                                                         std::span<const std::uint32_t> indexes) override;
  [[nodiscard]] Result<std::vector<Hash32>> hits(Worker& w, std::uint64_t nonceBase, std::uint32_t count,
                                                 const Hash32& msg) override;
  [[nodiscard]] Result<Found> search(Worker& w, std::uint64_t start, std::uint32_t batch, const Hash32& msg,
                                     const Hash32& target) override;
  [[nodiscard]] Tuning autotune(Worker& w, const Clock& clock) override;
};

/// The worker's session, which every operation but open and close needs open: a task that calls
/// one on a closed session has lost track of its own steps.
[[nodiscard]] inline DeviceSession& openSession(Worker& w) {
  return *CAIRN_ASSERT(w.session);
}

/// The program's device operations. They hold nothing, so one serves every worker.
[[nodiscard]] DeviceOps& openclDevice();

}  // namespace cairn
