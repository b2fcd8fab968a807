// The kernel program on the first OpenCL device (the PoCL processor device with
// CAIRN_CL_DEVICE_TYPE=cpu) beside this machine's own limits, measured in the same run:
//   CAIRN_CL_DEVICE_TYPE=cpu build/bench/gpu_bench [KERNELS.cl]
// An element costs 65 BLAKE2b compressions; a nonce costs 3 compressions and 33 random
// 32-byte table reads. The limits use every core: compressions one message at a time
// (libsodium) and 8 messages at once in 512-bit vectors, and random reads with many in
// flight. A kernel file given as argument replaces the program's own (to compare a variant).
//
// The machines are shared, so each limit is measured again right beside each kernel
// measurement, and every rate is counted per second of processor time the process used
// (times the cores) as well as per second of wall time: what the scheduler gives the
// process changes from one second to the next, the work a processor-second does much less.
// Prints a Markdown table for bench/RESULTS.md.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpu.hpp"
#include "gpu/session.hpp"

using namespace cairn;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto limitTime = std::chrono::milliseconds(1000);
constexpr int rounds = 5;
const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

/// Units per second of wall time and per processor-second of the whole process (times the
/// cores, so that both read the same on an idle machine).
struct Rate {
  double wall = 0;
  double cpu = 0;
};

// Times work() on the wall clock and on the process's processor clock.
Rate measure(double units, const std::function<void()>& work) {
  const auto wall = Clock::now();
  const std::clock_t cpu = std::clock();
  work();
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - wall).count();
  const double cpuSeconds = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
  return {units / wallSeconds, units / cpuSeconds * cores};
}

// Runs work(thread) on every core for a while; work returns the units it did.
Rate ratePerSecond(const std::function<std::uint64_t(unsigned)>& work) {
  std::atomic<std::uint64_t> done{0};
  const Rate perUnit = measure(1, [&] {
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < cores; ++t) {
      pool.emplace_back([&, t] {
        std::uint64_t mine = 0;
        while (!stop.load(std::memory_order_relaxed)) mine += work(t);
        done += mine;
      });
    }
    std::this_thread::sleep_for(limitTime);
    stop = true;
    for (auto& th : pool) th.join();
  });
  const auto units = static_cast<double>(done.load());
  return {perUnit.wall * units, perUnit.cpu * units};
}

// One message at a time: a 64 KiB message is 512 compressions.
Rate scalarCompressions() {
  return ratePerSecond([](unsigned) {
    static thread_local std::vector<std::uint8_t> data(64 * 1024, 0x5a);
    std::uint8_t out[32];
    crypto_generichash(out, sizeof out, data.data(), data.size(), nullptr, 0);
    return std::uint64_t{512};
  });
}

// Eight independent BLAKE2b compressions at once, one per 64-bit lane of 512-bit vectors.
using Lanes = std::uint64_t __attribute__((vector_size(64)));

#define ROTR(x, n) (((x) >> (n)) | ((x) << (64 - (n))))

constexpr std::uint8_t sigma[10][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                        {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                        {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                        {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                        {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                        {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                        {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                        {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                        {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                        {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

__attribute__((target_clones("avx512f", "avx2", "default"))) void compress8(Lanes (&h)[8],
                                                                            const Lanes (&m)[16]) {
  static constexpr std::uint64_t iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                          0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                          0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  Lanes v[16];
  for (int i = 0; i < 8; ++i) v[i] = h[i], v[i + 8] = Lanes{} + iv[i];
  v[12] ^= 128;
#define g(a, b, c, d, x, y)                                                                   \
  v[a] += v[b] + x, v[d] = ROTR(v[d] ^ v[a], 32), v[c] += v[d], v[b] = ROTR(v[b] ^ v[c], 24); \
  v[a] += v[b] + y, v[d] = ROTR(v[d] ^ v[a], 16), v[c] += v[d], v[b] = ROTR(v[b] ^ v[c], 63)
  for (int r = 0; r < 12; ++r) {
    const auto& s = sigma[r % 10];
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
#undef g
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

Rate vectorCompressions() {
  return ratePerSecond([](unsigned t) {
    Lanes h[8], m[16];
    for (int i = 0; i < 8; ++i) h[i] = Lanes{} + (t + i);
    for (int i = 0; i < 16; ++i) m[i] = Lanes{} + i;
    for (int k = 0; k < 64; ++k) compress8(h, m);
    std::uint64_t sink = h[0][0];
    asm volatile("" : : "r"(sink));
    return std::uint64_t{64 * 8};
  });
}

// Random 32-byte reads from a table of the given size, with independent addresses so that
// each core keeps many cache misses in flight.
Rate randomReads(std::uint32_t elements) {
  std::vector<std::uint64_t> table(std::size_t{elements} * 4, 1);
  const std::uint64_t mask = elements - 1;  // the benchmarked sizes are powers of two
  return ratePerSecond([&](unsigned t) {
    std::uint64_t x = 0x9E3779B97F4A7C15 * (t + 1), sum = 0;
    constexpr int reads = 1 << 16;
    for (int i = 0; i < reads; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const std::uint64_t* e = &table[(x & mask) * 4];
      sum += e[0] + e[1] + e[2] + e[3];
    }
    asm volatile("" : : "r"(sum));
    return std::uint64_t{reads};
  });
}

// A session for n elements running the given program (the program's own when empty).
Result<DeviceSession> openWith(const GpuDevice& device, std::uint32_t n, const std::string& source) {
  auto session = DeviceSession::open(device, n);
  if (!session || source.empty()) return session;
  if (auto used = session->useProgram(source); !used) return std::unexpected(used.error());
  return session;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

/// One line of the table: a measurement and its limit per round.
struct Row {
  const char* what;
  std::uint32_t n;
  std::vector<double> measured, limit, wallRatio;
};

void addRound(Row& row, Rate measured, Rate limit) {
  row.measured.push_back(measured.cpu);
  row.limit.push_back(limit.cpu);
  row.wallRatio.push_back(measured.wall / limit.wall);
}

void printRow(const Row& r) {
  std::vector<double> ratio;
  for (std::size_t i = 0; i < r.measured.size(); ++i) ratio.push_back(r.measured[i] / r.limit[i]);
  std::printf("| %s | 2^%d | %.3f M | %.3f M | %.0f %% | %.0f %% |\n", r.what, std::countr_zero(r.n),
              median(r.measured) / 1e6, median(r.limit) / 1e6, 100 * median(ratio),
              100 * median(r.wallRatio));
}

}  // namespace

int main(int argc, char** argv) {
  std::string source;
  if (argc > 1) {
    std::ifstream file(argv[1]);
    std::stringstream text;
    text << file.rdbuf();
    source = text.str();
    if (source.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
  }
  auto list = listGPUs();
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().text.c_str());
    return 1;
  }
  const GpuDevice device = list->front();
  std::printf("device: %s, %u cores\n", device.name.c_str(), cores);
  std::printf("BLAKE2b compressions/s, all cores: %.1f M one at a time\n", scalarCompressions().cpu / 1e6);

  // The first launch of each kernel compiles it for its work-group size. PoCL keeps what it
  // compiled, so a small table takes that time out of the measured ones.
  if (auto s = openWith(device, 1u << 16, source);
      !s || !s->buildTable(1) || !s->search(0, 1u << 16, {}, {})) {
    std::fprintf(stderr, "warm-up failed\n");
    return 1;
  }

  std::vector<Row> rows;
  for (std::uint32_t n : {1u << 20, 1u << 24}) {
    auto session = openWith(device, n, source);
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().text.c_str());
      return 1;
    }
    // One build per size (the large one takes minutes with a slow kernel), between two
    // measurements of its limit.
    Row build{"table build, elements/s", n, {}, {}, {}};
    const Rate before = vectorCompressions();
    bool built = false;
    const Rate buildRate = measure(n, [&] { built = session->buildTable(2).has_value(); });
    const Rate after = vectorCompressions();
    if (!built) return 1;
    addRound(build, buildRate, {(before.wall + after.wall) / 2 / 65, (before.cpu + after.cpu) / 2 / 65});
    rows.push_back(build);

    Row row{"search, nonces/s", n, {}, {}, {}};
    const std::uint32_t batch = 1u << 20;
    for (int round = 0; round < rounds; ++round) {
      const Rate vector = vectorCompressions();
      const Rate reads = randomReads(n);
      bool searched = false;
      const Rate rate = measure(batch, [&] {
        searched = session->search(std::uint64_t{batch} * round, batch, {}, {}).has_value();
      });
      if (!searched) return 1;
      addRound(row, rate,
               {std::min(vector.wall / 3, reads.wall / 33), std::min(vector.cpu / 3, reads.cpu / 33)});
      std::printf(
          "%u-element table, round %d: vector BLAKE2b %.1f M/s, random reads %.1f M/s, search %.3f M/s\n", n,
          round, vector.cpu / 1e6, reads.cpu / 1e6, rate.cpu / 1e6);
    }
    rows.push_back(row);
  }

  std::printf(
      "\n| operation | table | measured | limit | measured / limit | (wall time) "
      "|\n|---|---|---|---|---|---|\n");
  for (const Row& r : rows) printRow(r);
}
