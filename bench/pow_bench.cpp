// The processor reference beside its limit, the raw BLAKE2b compression rate of
// the same library on the same machine. One element is 65 compressions (8200
// bytes), one hit is 3 short hashes plus 33 elements (~2,150 compressions).
//   build/bench/pow_bench

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "pow/autolykos.hpp"

using namespace cairn;

namespace {

// 128 bytes is exactly one BLAKE2b block; a 1 MiB message is 8192 compressions.
void BM_Blake2bCompressions(benchmark::State& state) {
  std::vector<std::uint8_t> data(1 << 20, 0x5a);
  Hash32 out;
  for (auto _ : state) {
    crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
    benchmark::DoNotOptimize(out);
  }
  state.counters["compressions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 8192, benchmark::Counter::kIsRate);
}

void BM_Element(benchmark::State& state) {
  ElemBuf buf;
  std::uint32_t j = 0;
  for (auto _ : state) benchmark::DoNotOptimize(element(buf, j++, 7));
  state.counters["elements/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HitCPU(benchmark::State& state) {
  ElemBuf buf;
  Hash32 msg{};
  std::uint64_t nonce = 0;
  for (auto _ : state) benchmark::DoNotOptimize(hitCPU(buf, nonce++, 7, 1u << 26, msg));
  state.counters["hits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Blake2bCompressions);
BENCHMARK(BM_Element);
BENCHMARK(BM_HitCPU);
