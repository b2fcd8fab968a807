#include <algorithm>
#include <chrono>

#include "gpu/ocl.hpp"
#include "gpu/session.hpp"

namespace cairn {

namespace {

// A table build runs in launches of 2^19 elements, each waited for, so no single launch
// holds the device long enough to trip a display driver's watchdog.
constexpr std::uint32_t buildLaunch = 1u << 19;
constexpr std::size_t groupSize = 256;
constexpr std::uint32_t firstBatch = 1u << 16;
constexpr std::uint32_t lastBatch = 1u << 26;
constexpr auto tuneTime = std::chrono::milliseconds(125);

std::size_t roundUp(std::size_t n, std::size_t step) {
  return (n + step - 1) / step * step;
}

std::uint64_t loadBigEndian(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

void storeBigEndian(std::uint64_t v, std::uint8_t* p) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

std::uint64_t loadLittleEndian(const std::uint8_t* p) {
  std::uint64_t v = 0;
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

Status readBuffer(gpu& g, const clHandle& mem, std::size_t offset, std::size_t size, void* into,
                  std::string_view what) {
  auto s = g.api->clEnqueueReadBuffer(g.q.get(), mem.get(), ocl::blocking, offset, size, into, 0, nullptr,
                                      nullptr);
  if (s != 0) return std::unexpected(clStepError(what, s));
  return {};
}

Status buildChunk(gpu& g, std::uint32_t chunk, std::uint32_t height) {
  const std::uint32_t first = chunk * chunkElements;
  const std::uint32_t count = std::min(g.tableSize - first, chunkElements);
  for (std::uint32_t off = 0; off < count; off += buildLaunch) {
    const std::uint32_t b = std::min(count - off, buildLaunch);
    Status s = setMem(g.kGen, 0, g.chunks[chunk]);
    if (s) s = setU32(g.kGen, 1, off);
    if (s) s = setU32(g.kGen, 2, first + off);
    if (s) s = setU32(g.kGen, 3, b);
    if (s) s = setU32(g.kGen, 4, height);
    if (s) s = launch(g, g.kGen, roundUp(b, groupSize), groupSize);
    if (!s) return s;
    if (auto f = g.api->clFinish(g.q.get()); f != 0) return std::unexpected(clStepError("clFinish", f));
  }
  return {};
}

}  // namespace

Status buildTable(gpu& g, std::uint32_t height) {
  g.height = -1;
  for (std::uint32_t i = 0; i < g.chunks.size(); ++i) {
    if (auto s = buildChunk(g, i, height); !s) return s;
  }
  g.height = height;
  return {};
}

Result<std::vector<Hash32>> readElements(gpu& g, std::span<const std::uint32_t> indexes) {
  std::vector<Hash32> out;
  out.reserve(indexes.size());
  for (std::uint32_t j : indexes) {
    std::uint64_t words[4];
    auto r = readBuffer(g, g.chunks[j >> 24], std::size_t{j & (chunkElements - 1)} * sizeof words,
                        sizeof words, words, "读回表");
    if (!r) return std::unexpected(r.error());
    Hash32& e = out.emplace_back();
    for (std::size_t k = 0; k < 4; ++k) storeBigEndian(words[k], e.data() + 24 - 8 * k);
  }
  return out;
}

Result<std::vector<Hash32>> hits(gpu& g, std::uint64_t nonceBase, std::uint32_t count, const Hash32& msg) {
  std::vector<std::uint64_t> words(std::size_t{count} * 4);
  auto out = buffer(g, ocl::memWriteOnly, words.size() * sizeof(std::uint64_t));
  if (!out) return std::unexpected(out.error());
  std::uint64_t m[4];
  messageWords(msg, m);
  Status s = setTables(g, g.kHits);
  if (s) s = setU32(g.kHits, 8, g.tableSize);
  if (s) s = setVec(g.kHits, 9, m);
  if (s) s = setU64(g.kHits, 10, nonceBase);
  if (s) s = setMem(g.kHits, 11, *out);
  if (s) s = launch(g, g.kHits, count, 0);
  if (s) s = readBuffer(g, *out, 0, words.size() * sizeof(std::uint64_t), words.data(), "读回结果");
  if (!s) return std::unexpected(s.error());
  std::vector<Hash32> result(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < 4; ++k) storeBigEndian(words[i * 4 + k], result[i].data() + 8 * k);
  }
  return result;
}

Result<Found> search(gpu& g, std::uint64_t nonceBase, std::uint32_t batch, const Hash32& msg,
                     const Hash32& target) {
  if (g.height < 0) return fail("table not built");
  const std::uint32_t zero = 0;
  if (auto s = g.api->clEnqueueWriteBuffer(g.q.get(), g.bufCount.get(), ocl::blocking, 0, sizeof zero, &zero,
                                           0, nullptr, nullptr);
      s != 0) {
    return std::unexpected(clStepError("清零计数", s));
  }
  std::uint64_t m[4], t[4];
  messageWords(msg, m);
  bigEndianWords(target, t);
  Status s = setTables(g, g.kSearch);
  if (s) s = setU32(g.kSearch, 8, g.tableSize);
  if (s) s = setVec(g.kSearch, 9, m);
  if (s) s = setU64(g.kSearch, 10, nonceBase);
  if (s) s = setVec(g.kSearch, 11, t);
  if (s) s = setMem(g.kSearch, 12, g.bufCount);
  if (s) s = setMem(g.kSearch, 13, g.bufNonces);
  if (s) s = setU32(g.kSearch, 14, maxFound);
  if (s) s = launch(g, g.kSearch, roundUp(batch, groupSize), groupSize);
  // The blocking read on the in-order queue also waits for the kernel.
  std::uint32_t c = 0;
  if (s) s = readBuffer(g, g.bufCount, 0, sizeof c, &c, "读回计数");
  if (!s) return std::unexpected(s.error());
  Found found;
  const std::uint32_t stored = std::min(c, maxFound);
  found.overflow = c - stored;
  if (stored > 0) {
    found.nonces.resize(stored);
    auto r = readBuffer(g, g.bufNonces, 0, stored * sizeof(std::uint64_t), found.nonces.data(), "读回 nonce");
    if (!r) return std::unexpected(r.error());
  }
  return found;
}

double autotune(gpu& g) {
  const Hash32 zero{};
  double rate = 0;
  for (g.batch = firstBatch;; g.batch *= 2) {
    auto start = std::chrono::steady_clock::now();
    if (!search(g, 0, g.batch, zero, zero)) return rate;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    rate = g.batch / elapsed.count();
    if (elapsed >= tuneTime || g.batch >= lastBatch) return rate;
  }
}

}  // namespace cairn
