#include <algorithm>
#include <chrono>

#include "app/messages_zh.hpp"
#include "gpu/ocl.hpp"
#include "gpu/session_state.hpp"

namespace cairn {

namespace {

// A table build runs in launches of 2^19 elements, each waited for, so no single launch
// holds the device long enough to trip a display driver's watchdog.
constexpr std::uint32_t buildLaunch = 1u << 19;
// Work-items per group for table and search launches. OpenCL 1.2 wants the global size to be a
// multiple of it, hence the roundUp calls.
constexpr std::size_t groupSize = 256;
// Tuning doubles from here to lastBatch, 11 sizes at most. They are multiples of groupSize, so the
// rounding in search leaves them unchanged.
constexpr std::uint32_t firstBatch = 1u << 16;
constexpr std::uint32_t lastBatch = 1u << 26;
constexpr auto tuneTime = std::chrono::milliseconds(125);

std::size_t roundUp(std::size_t n, std::size_t step) {
  // With a step of 256, 1000 gives 1255 / 256 = 4 and so 1024; 1024 stays 1024 and 0 stays 0.
  return (n + step - 1) / step * step;
}

std::uint64_t loadBigEndian(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

void storeBigEndian(std::uint64_t v, std::uint8_t* p) {
  // The low byte belongs last, so the loop runs backwards and shifts v after each byte: 0x0102
  // becomes six zero bytes, then 01, 02.
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

std::uint64_t loadLittleEndian(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Starting from the last byte leaves p[0] lowest: 01 02 and six zeros give 0x0201.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The message enters the kernels as its raw 32 bytes (word k = bytes 8k..8k+7 little-endian).
void messageWords(const Hash32& msg, std::uint64_t (&w)[4]) {
  for (std::size_t k = 0; k < 4; ++k) w[k] = loadLittleEndian(msg.data() + 8 * k);
}

// Targets and hits travel as big-endian words, most significant first, so that the kernel
// compares them word by word.
void bigEndianWords(const Hash32& v, std::uint64_t (&w)[4]) {
  for (std::size_t k = 0; k < 4; ++k) w[k] = loadBigEndian(v.data() + 8 * k);
}

// Offset and size are in bytes, and `into` must have room for size bytes. The call returns once
// the data is there; `what` names the step in the error text.
Status readBuffer(SessionState& s, const ClMem& mem, std::size_t offset, std::size_t size, void* into,
                  std::string_view what) {
  auto st = s.device.api->clEnqueueReadBuffer(s.queue.get(), mem.get(), ocl::blocking, offset, size, into, 0,
                                              nullptr, nullptr);
  if (st != 0) return std::unexpected(clStepError(what, st));
  return {};
}

// For a table of 20,000,100 elements, chunk 1 starts at 16,777,216 and holds 3,222,884. That takes
// seven launches, the last with b = 77,156 padded to 77,312 work-items. The kernel gets the
// unpadded b as argument 3, the offset inside the chunk as argument 1 and the index in the whole
// table as argument 2.
Status buildChunk(SessionState& s, std::uint32_t chunk, std::uint32_t height) {
  const std::uint32_t first = chunk * chunkElements;
  const std::uint32_t count = std::min(s.tableSize - first, chunkElements);
  for (std::uint32_t off = 0; off < count; off += buildLaunch) {
    const std::uint32_t b = std::min(count - off, buildLaunch);
    Status st = setMem(s.kGen, 0, s.chunks[chunk]);
    if (st) st = setU32(s.kGen, 1, off);
    if (st) st = setU32(s.kGen, 2, first + off);
    if (st) st = setU32(s.kGen, 3, b);
    if (st) st = setU32(s.kGen, 4, height);
    if (st) st = launch(s, s.kGen, roundUp(b, groupSize), groupSize);
    if (!st) return st;
    if (auto f = s.device.api->clFinish(s.queue.get()); f != 0) {
      return std::unexpected(clStepError("clFinish", f));
    }
  }
  return {};
}

}  // namespace

Status DeviceSession::buildTable(std::uint32_t height) {
  // Marks the table unusable while it is overwritten: if a chunk fails halfway, height stays -1
  // and search refuses the mixture of old and new elements.
  s_->height = -1;
  for (std::uint32_t i = 0; i < s_->chunks.size(); ++i) {
    if (auto st = buildChunk(*s_, i, height); !st) return st;
  }
  s_->height = height;
  return {};
}

Result<std::vector<Hash32>> DeviceSession::readElements(std::span<const std::uint32_t> indexes) {
  std::vector<Hash32> out;
  out.reserve(indexes.size());
  for (std::uint32_t j : indexes) {
    std::uint64_t words[4];
    // The high bits of j pick the chunk and the low 24 the element: j = 16,777,221 reads chunk 1,
    // element 5, at byte 160. Each index must be below the table size.
    auto r = readBuffer(*s_, s_->chunks[j >> 24], std::size_t{j & (chunkElements - 1)} * sizeof words,
                        sizeof words, words, zh::stepReadTable);
    if (!r) return std::unexpected(r.error());
    Hash32& e = out.emplace_back();
    // Table words are least significant first, the reverse of hits, so word 0 lands in bytes 24 to
    // 31.
    for (std::size_t k = 0; k < 4; ++k) storeBigEndian(words[k], e.data() + 24 - 8 * k);
  }
  return out;
}

Result<std::vector<Hash32>> DeviceSession::hits(std::uint64_t nonceBase, std::uint32_t count,
                                                const Hash32& msg) {
  SessionState& s = *s_;
  std::vector<std::uint64_t> words(std::size_t{count} * 4);
  auto out = buffer(s, ocl::memWriteOnly, words.size() * sizeof(std::uint64_t));
  if (!out) return std::unexpected(out.error());
  std::uint64_t m[4];
  messageWords(msg, m);
  Status st = setTables(s, s.kHits);
  if (st) st = setU32(s.kHits, 8, s.tableSize);
  if (st) st = setVec(s.kHits, 9, m);
  if (st) st = setU64(s.kHits, 10, nonceBase);
  if (st) st = setMem(s.kHits, 11, *out);
  // A local size of 0 leaves the grouping to the runtime, so count needs no rounding and the
  // buffer needs room for exactly count results.
  if (st) st = launch(s, s.kHits, count, 0);
  if (st)
    st = readBuffer(s, *out, 0, words.size() * sizeof(std::uint64_t), words.data(), zh::stepReadResults);
  if (!st) return std::unexpected(st.error());
  std::vector<Hash32> result(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < 4; ++k) storeBigEndian(words[i * 4 + k], result[i].data() + 8 * k);
  }
  return result;
}

Result<Found> DeviceSession::search(std::uint64_t nonceBase, std::uint32_t batch, const Hash32& msg,
                                    const Hash32& target) {
  SessionState& s = *s_;
  if (s.height < 0) return fail("table not built", GpuFailure::noTable);
  const std::uint32_t zero = 0;
  if (auto st = s.device.api->clEnqueueWriteBuffer(s.queue.get(), s.bufCount.get(), ocl::blocking, 0,
                                                   sizeof zero, &zero, 0, nullptr, nullptr);
      st != 0) {
    return std::unexpected(clStepError(zh::stepClearCount, st));
  }
  std::uint64_t m[4], t[4];
  messageWords(msg, m);
  bigEndianWords(target, t);
  Status st = setTables(s, s.kSearch);
  if (st) st = setU32(s.kSearch, 8, s.tableSize);
  if (st) st = setVec(s.kSearch, 9, m);
  if (st) st = setU64(s.kSearch, 10, nonceBase);
  if (st) st = setVec(s.kSearch, 11, t);
  if (st) st = setMem(s.kSearch, 12, s.bufCount);
  if (st) st = setMem(s.kSearch, 13, s.bufNonces);
  if (st) st = setU32(s.kSearch, 14, maxFound);
  if (st) st = launch(s, s.kSearch, roundUp(batch, groupSize), groupSize);
  // The blocking read on the in-order queue also waits for the kernel.
  std::uint32_t c = 0;
  if (st) st = readBuffer(s, s.bufCount, 0, sizeof c, &c, zh::stepReadCount);
  if (!st) return std::unexpected(st.error());
  Found found;
  const std::uint32_t stored = std::min(c, maxFound);
  found.overflow = c - stored;
  if (stored > 0) {
    found.nonces.resize(stored);
    auto r = readBuffer(s, s.bufNonces, 0, stored * sizeof(std::uint64_t), found.nonces.data(),
                        zh::stepReadNonces);
    if (!r) return std::unexpected(r.error());
  }
  return found;
}

Tuning DeviceSession::autotune(const Clock& clock) {
  const Hash32 zero{};
  Tuning tuned;
  for (tuned.batch = firstBatch;; tuned.batch *= 2) {
    auto start = clock.steadyNow();
    if (!search(0, tuned.batch, zero, zero)) return tuned;
    std::chrono::duration<double> elapsed = clock.steadyNow() - start;
    tuned.rate = tuned.batch / elapsed.count();
    if (elapsed >= tuneTime || tuned.batch >= lastBatch) return tuned;
  }
}

}  // namespace cairn
