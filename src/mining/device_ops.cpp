// The program's device operations: the worker's DeviceSession, opened and closed in its
// optional. The checks are in gpu_checks.cpp.

#include "mining/device_ops.hpp"

namespace cairn {

Status OpenclDevice::open(Worker& w, std::uint32_t n) {
  auto session = DeviceSession::open(w.device, n);
  // A failed open returns here before w.session is touched, so whatever the worker held stays in
  // place.
  if (!session) return std::unexpected(session.error());
  // When a session is already there, the new one exists before the old is replaced, so for a
  // moment both hold their resources.
  w.session = std::move(*session);
  return {};
}

void OpenclDevice::close(Worker& w) {
  // Resetting an empty optional does nothing, so a repeated close is harmless; after it,
  // openSession's assertion fails until the next open.
  w.session.reset();
}

Status OpenclDevice::buildTable(Worker& w, std::uint32_t height) {
  return openSession(w).buildTable(height);
}

Result<std::vector<Hash32>> OpenclDevice::readElements(Worker& w, std::span<const std::uint32_t> indexes) {
  return openSession(w).readElements(indexes);
}

Result<std::vector<Hash32>> OpenclDevice::hits(Worker& w, std::uint64_t nonceBase, std::uint32_t count,
                                               const Hash32& msg) {
  return openSession(w).hits(nonceBase, count, msg);
}

Result<Found> OpenclDevice::search(Worker& w, std::uint64_t start, std::uint32_t batch, const Hash32& msg,
                                   const Hash32& target) {
  return openSession(w).search(start, batch, msg, target);
}

Tuning OpenclDevice::autotune(Worker& w, const Clock& clock) {
  return openSession(w).autotune(clock);
}

DeviceOps& openclDevice() {
  // Built on the first call; the language makes that initialisation happen once even when several
  // threads arrive together.
  static OpenclDevice device;
  return device;
}

}  // namespace cairn
