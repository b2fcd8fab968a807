#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/format.hpp"
#include "gpu/ocl.hpp"
#include "gpu/session.hpp"

namespace cairn {

namespace {

// Generated at build time from kernels.cl; the literal is zero-terminated.
#include "gpu/kernels_cl.inc"

using ocl::api;

constexpr std::size_t elementBytes = 32;
constexpr std::size_t buildLogBytes = 32768;
constexpr double usableMemShare = 0.9;

// Tables above 90 % of the device's memory are refused; an unknown size (0) is not checked.
bool tooLarge(const gpu& g, std::uint32_t n) {
  return g.mem != 0 && static_cast<double>(n) * elementBytes > usableMemShare * static_cast<double>(g.mem);
}

std::string memoryMessage(const gpu& g, std::uint32_t n) {
  constexpr double gib = 1024.0 * 1024.0 * 1024.0;
  return format("显存不够：挖矿表需要 %.2f GB，这张卡只有 %.2f GB（需要 4GB 以上显存）",
                static_cast<double>(n) * elementBytes / gib, static_cast<double>(g.mem) / gib);
}

std::string rangeMessage(std::uint32_t n) { return format("table size %d out of range", n); }

Result<void*> kernel(gpu& g, const char* name) {
  ocl::Int errc = 0;
  void* k = api.clCreateKernel(g.prog, name, &errc);
  if (errc != 0) return fail(format("clCreateKernel(%s) 错误 %d", name, errc));
  return k;
}

// Chunk i holds elements i*2^24 .. min(n, (i+1)*2^24) - 1.
Status alloc(gpu& g) {
  g.chunks.clear();
  for (std::uint64_t first = 0; first < g.tableSize; first += chunkElements) {
    auto elements = std::min<std::uint64_t>(g.tableSize - first, chunkElements);
    auto chunk = buffer(g, ocl::memReadWrite, elements * elementBytes);
    if (!chunk) {
      freeBuffers(g);
      return std::unexpected(chunk.error());
    }
    g.chunks.push_back(*chunk);
  }
  struct Small {
    void** slot;
    std::uint64_t flags;
    std::size_t size;
  };
  for (auto [slot, flags, size] : {Small{&g.dummy, ocl::memReadOnly, elementBytes},
                                   Small{&g.bufCount, ocl::memReadWrite, sizeof(std::uint32_t)},
                                   Small{&g.bufNonces, ocl::memWriteOnly, maxFound * sizeof(std::uint64_t)}}) {
    auto b = buffer(g, flags, size);
    if (!b) return std::unexpected(b.error());
    *slot = *b;
  }
  return {};
}

void release(void*& handle, ocl::Int(CAIRN_CL_CALL* releaseFn)(void*)) {
  if (handle != nullptr) (void)releaseFn(handle);
  handle = nullptr;
}

}  // namespace

Error clStepError(std::string_view what, std::int32_t status) {
  return Error{format("%s 失败（OpenCL 错误 %d）", what, status)};
}

Status buildProgram(gpu& g, const char* source) {
  ocl::Int errc = 0;
  g.prog = api.clCreateProgramWithSource(g.ctx, 1, &source, nullptr, &errc);
  if (errc != 0) return fail(format("clCreateProgramWithSource 错误 %d", errc));
  ocl::Int b = api.clBuildProgram(g.prog, 1, &g.dev, "-cl-std=CL1.2", nullptr, nullptr);
  if (b != 0) {
    std::vector<char> log(buildLogBytes);
    std::size_t size = 0;
    (void)api.clGetProgramBuildInfo(g.prog, g.dev, ocl::programBuildLog, log.size(), log.data(), &size);
    size = std::min(size, log.size());
    return fail(format("显卡编译内核失败 (%d)：%s", b, std::string_view(log.data(), size)));
  }
  return {};
}

Result<void*> buffer(gpu& g, std::uint64_t flags, std::size_t size) {
  ocl::Int errc = 0;
  void* b = api.clCreateBuffer(g.ctx, flags, size, nullptr, &errc);
  if (errc != 0) {
    return fail(format("显存分配失败（%d 字节，OpenCL 错误 %d）。请关闭浏览器硬件加速/游戏等占显存的程序", size, errc));
  }
  return b;
}

Status open(gpu& g, std::uint32_t n) {
  if (tooLarge(g, n)) return fail(memoryMessage(g, n));
  if (n == 0 || n > maxTableSize) return fail(rangeMessage(n));
  g.tableSize = n;
  ocl::Int errc = 0;
  g.ctx = api.clCreateContext(nullptr, 1, &g.dev, nullptr, nullptr, &errc);
  if (errc != 0) return fail(format("clCreateContext 错误 %d", errc));
  g.q = api.clCreateCommandQueue(g.ctx, g.dev, 0, &errc);
  if (errc != 0) return fail(format("clCreateCommandQueue 错误 %d", errc));
  if (auto used = useProgram(g, kernelSource.data()); !used) return used;
  return alloc(g);
}

std::string_view kernelProgram() { return kernelSource; }

Status useProgram(gpu& g, const char* source) {
  release(g.kGen, api.clReleaseKernel);
  release(g.kSearch, api.clReleaseKernel);
  release(g.kHits, api.clReleaseKernel);
  release(g.prog, api.clReleaseProgram);
  if (auto built = buildProgram(g, source); !built) return built;
  for (auto [slot, name] : {std::pair{&g.kGen, "gen_table"}, std::pair{&g.kSearch, "search"},
                            std::pair{&g.kHits, "hits"}}) {
    auto k = kernel(g, name);
    if (!k) return std::unexpected(k.error());
    *slot = *k;
  }
  return {};
}

Status resize(gpu& g, std::uint32_t n) {
  (void)api.clFinish(g.q);
  freeBuffers(g);
  if (n == 0 || n > maxTableSize) return fail(rangeMessage(n));
  if (tooLarge(g, n)) return hardErr(memoryMessage(g, n));
  g.tableSize = n;
  if (auto made = alloc(g); !made) return hardErr(made.error().text);
  return {};
}

void freeBuffers(gpu& g) {
  for (void* chunk : g.chunks) (void)api.clReleaseMemObject(chunk);
  g.chunks.clear();
  release(g.dummy, api.clReleaseMemObject);
  release(g.bufCount, api.clReleaseMemObject);
  release(g.bufNonces, api.clReleaseMemObject);
  g.height = -1;
}

void close(gpu& g) {
  if (g.q != nullptr) (void)api.clFinish(g.q);
  freeBuffers(g);
  release(g.kGen, api.clReleaseKernel);
  release(g.kSearch, api.clReleaseKernel);
  release(g.kHits, api.clReleaseKernel);
  release(g.prog, api.clReleaseProgram);
  release(g.q, api.clReleaseCommandQueue);
  release(g.ctx, api.clReleaseContext);
}

namespace {

Status setArg(void* kernel, std::uint32_t index, std::size_t size, const void* value) {
  if (auto s = api.clSetKernelArg(kernel, index, size, value); s != 0) {
    return std::unexpected(clStepError(format("setArg %d", index), s));
  }
  return {};
}

}  // namespace

Status setMem(void* kernel, std::uint32_t index, void* const* mem) { return setArg(kernel, index, sizeof *mem, mem); }

Status setU32(void* kernel, std::uint32_t index, std::uint32_t value) {
  return setArg(kernel, index, sizeof value, &value);
}

Status setU64(void* kernel, std::uint32_t index, std::uint64_t value) {
  return setArg(kernel, index, sizeof value, &value);
}

Status setVec(void* kernel, std::uint32_t index, const std::uint64_t (&words)[4]) {
  return setArg(kernel, index, sizeof words, words);
}

Status setTables(gpu& g, void* kernel) {
  for (std::uint32_t i = 0; i < 8; ++i) {
    void* const* mem = i < g.chunks.size() ? &g.chunks[i] : &g.dummy;
    if (auto s = setMem(kernel, i, mem); !s) return s;
  }
  return {};
}

Status launch(gpu& g, void* kernel, std::size_t global, std::size_t local) {
  auto s = api.clEnqueueNDRangeKernel(g.q, kernel, 1, nullptr, &global, local != 0 ? &local : nullptr, 0, nullptr,
                                      nullptr);
  if (s != 0) return std::unexpected(clStepError("启动内核", s));
  return {};
}

}  // namespace cairn
