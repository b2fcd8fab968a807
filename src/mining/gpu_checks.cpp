// The checks that hold a GPU to the processor reference: the start-up self-test on the
// embedded vectors, the per-epoch spot check of every table, and the fatal mark.
#include <sodium.h>

#include <map>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "mining/device_ops.hpp"
#include "pow/autolykos.hpp"
#include "pow/vectors.hpp"

namespace cairn {

namespace {

// One table build serves every vector of the same size and height; a larger table than one
// chunk would make the start-up too slow and needs no other code.
constexpr std::uint32_t selfTestMaxTable = chunkElements;
// 2^64 divided by the golden ratio: spreads the sampled indexes over the table.
constexpr std::uint64_t goldenRatio = 0x9E3779B97F4A7C15;

struct TableShape {
  std::uint32_t n;
  std::uint32_t h;
  auto operator<=>(const TableShape&) const = default;
};

// Groups in the order of their first vector, vectors in file order within a group.
std::vector<std::pair<TableShape, std::vector<ReferenceVector>>> groupVectors(
    const std::vector<ReferenceVector>& all) {
  std::vector<std::pair<TableShape, std::vector<ReferenceVector>>> groups;
  std::map<TableShape, std::size_t> where;
  for (const ReferenceVector& v : all) {
    if (v.n > selfTestMaxTable) continue;
    TableShape key{v.n, v.height};
    auto [it, added] = where.try_emplace(key, groups.size());
    if (added) groups.push_back({key, {}});
    groups[it->second].second.push_back(v);
  }
  return groups;
}

}  // namespace

// The session is the worker's open one; the reads go through this object's own.
Status OpenclDevice::selfTest(Worker& w, std::uint32_t tableSize, Log& log, const std::stop_token& stop) {
  auto vectors = readVectors(embeddedVectorFile());
  if (!vectors) return std::unexpected(vectors.error());
  int count = 0;
  for (const auto& [key, members] : groupVectors(*vectors)) {
    // A table of 2^24 elements takes seconds on a slow device: the program stops between them.
    if (stop.stop_requested()) return fail(zh::checkStopped, GpuFailure::stopped);
    if (auto s = openSession(w).resize(key.n); !s) return s;
    if (auto s = openSession(w).buildTable(key.h); !s) return s;
    for (const ReferenceVector& v : members) {
      ParsedVector p = parseVector(v);
      auto got = hits(w, p.nonce, 1, p.msg);
      if (!got) return std::unexpected(got.error());
      if (got->front() != p.hit) return fail(fmt::format(zh::vectorMismatch, v.label), GpuFailure::selfTest);
      ++count;
    }
  }
  log.logf(zh::selfTestPassed, w.id, count);
  return openSession(w).resize(tableSize);
}

Status OpenclDevice::epochCheck(Worker& w, std::uint32_t height) {
  std::uint8_t random[8];
  randombytes_buf(random, sizeof random);
  std::uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = r << 8 | random[i];
  const std::uint32_t n = openSession(w).tableSize();

  std::vector<std::uint32_t> indexes = {0, n - 1};
  for (std::uint64_t j = 0; j < 6; ++j) {
    indexes.push_back(static_cast<std::uint32_t>(((j * goldenRatio) ^ (r >> (8 * j))) % n));
  }
  auto got = readElements(w, indexes);
  if (!got) return std::unexpected(got.error());
  ElemBuf buf;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if ((*got)[i] != element(buf, indexes[i], height)) {
      return fail(fmt::format(zh::tableElementMismatch, indexes[i]), GpuFailure::selfTest);
    }
  }

  Hash32 msg;
  randombytes_buf(msg.data(), msg.size());
  const std::uint64_t base = r >> 1;  // below 2^63, so base + 7 never wraps
  auto h = hits(w, base, 8, msg);
  if (!h) return std::unexpected(h.error());
  for (std::uint64_t l = 0; l < 8; ++l) {
    if ((*h)[l] != hitCPU(buf, base + l, height, n, msg)) {
      return fail(fmt::format(zh::hitMismatch, base + l), GpuFailure::selfTest);
    }
  }
  return {};
}

void setFatal(Worker& w, const std::string& text, Log& log) {
  w.locked([&](WorkerShared& s) {
    s.fatal = text;
    s.status = {WorkerState::untrusted};
  });
  log.logf(zh::cardUntrusted, w.id, w.name, text);
}

}  // namespace cairn
