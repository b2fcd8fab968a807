#include "gpu/session.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/format.hpp"
#include "gpu/ocl.hpp"

namespace cairn {

namespace {

// Generated at build time from kernels.cl; the literal is zero-terminated.
#include "gpu/kernels_cl.inc"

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

std::string rangeMessage(std::uint32_t n) {
  return format("table size %d out of range", n);
}

Result<clHandle> kernel(gpu& g, const char* name) {
  ocl::Int errc = 0;
  void* k = g.api->clCreateKernel(g.prog.get(), name, &errc);
  if (errc != 0) return fail(format("clCreateKernel(%s) 错误 %d", name, errc));
  return clHandle(g.api, clHandle::Kind::kernel, k);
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
    g.chunks.push_back(std::move(*chunk));
  }
  struct Small {
    clHandle* slot;
    std::uint64_t flags;
    std::size_t size;
  };
  for (auto [slot, flags, size] :
       {Small{&g.dummy, ocl::memReadOnly, elementBytes},
        Small{&g.bufCount, ocl::memReadWrite, sizeof(std::uint32_t)},
        Small{&g.bufNonces, ocl::memWriteOnly, maxFound * sizeof(std::uint64_t)}}) {
    auto b = buffer(g, flags, size);
    if (!b) return std::unexpected(b.error());
    *slot = std::move(*b);
  }
  return {};
}

}  // namespace

Error clStepError(std::string_view what, std::int32_t status) {
  return Error{format("%s 失败（OpenCL 错误 %d）", what, status), GpuFailure::stepFailed};
}

Status buildProgram(gpu& g, std::string_view source) {
  ocl::Int errc = 0;
  const char* text = source.data();
  const std::size_t length = source.size();
  void* prog = g.api->clCreateProgramWithSource(g.ctx.get(), 1, &text, &length, &errc);
  if (errc != 0) return fail(format("clCreateProgramWithSource 错误 %d", errc));
  g.prog = clHandle(g.api, clHandle::Kind::program, prog);
  ocl::Int b = g.api->clBuildProgram(g.prog.get(), 1, &g.dev, "-cl-std=CL1.2", nullptr, nullptr);
  if (b != 0) {
    std::vector<char> log(buildLogBytes);
    std::size_t size = 0;
    (void)g.api->clGetProgramBuildInfo(g.prog.get(), g.dev, ocl::programBuildLog, log.size(), log.data(),
                                       &size);
    size = std::min(size, log.size());
    return fail(format("显卡编译内核失败 (%d)：%s", b, std::string_view(log.data(), size)));
  }
  return {};
}

Result<clHandle> buffer(gpu& g, std::uint64_t flags, std::size_t size) {
  ocl::Int errc = 0;
  void* b = g.api->clCreateBuffer(g.ctx.get(), flags, size, nullptr, &errc);
  if (errc != 0) {
    return fail(format("显存分配失败（%d 字节，OpenCL 错误 %d）。请关闭浏览器硬件加速/游戏等占显存的程序",
                       size, errc));
  }
  return clHandle(g.api, clHandle::Kind::memory, b);
}

Status open(gpu& g, std::uint32_t n) {
  if (tooLarge(g, n)) return fail(memoryMessage(g, n));
  if (n == 0 || n > maxTableSize) return fail(rangeMessage(n));
  g.tableSize = n;
  ocl::Int errc = 0;
  void* ctx = g.api->clCreateContext(nullptr, 1, &g.dev, nullptr, nullptr, &errc);
  if (errc != 0) return fail(format("clCreateContext 错误 %d", errc));
  g.ctx = clHandle(g.api, clHandle::Kind::context, ctx);
  void* q = g.api->clCreateCommandQueue(g.ctx.get(), g.dev, 0, &errc);
  if (errc != 0) return fail(format("clCreateCommandQueue 错误 %d", errc));
  g.q = clHandle(g.api, clHandle::Kind::queue, q);
  if (auto used = useProgram(g, kernelSource); !used) return used;
  return alloc(g);
}

std::string_view kernelProgram() {
  return kernelSource;
}

Status useProgram(gpu& g, std::string_view source) {
  for (clHandle* h : {&g.kGen, &g.kSearch, &g.kHits, &g.prog}) h->reset();
  if (auto built = buildProgram(g, source); !built) return built;
  for (auto [slot, name] :
       {std::pair{&g.kGen, "gen_table"}, std::pair{&g.kSearch, "search"}, std::pair{&g.kHits, "hits"}}) {
    auto k = kernel(g, name);
    if (!k) return std::unexpected(k.error());
    *slot = std::move(*k);
  }
  return {};
}

Status resize(gpu& g, std::uint32_t n) {
  (void)g.api->clFinish(g.q.get());
  freeBuffers(g);
  if (n == 0 || n > maxTableSize) return fail(rangeMessage(n));
  if (tooLarge(g, n)) return fail(memoryMessage(g, n), GpuFailure::hard);
  g.tableSize = n;
  if (auto made = alloc(g); !made) return fail(made.error().text, GpuFailure::hard);
  return {};
}

void freeBuffers(gpu& g) {
  g.chunks.clear();
  g.dummy.reset();
  g.bufCount.reset();
  g.bufNonces.reset();
  g.height = -1;
}

void close(gpu& g) {
  if (g.q) (void)g.api->clFinish(g.q.get());
  freeBuffers(g);
  for (clHandle* h : {&g.kGen, &g.kSearch, &g.kHits, &g.prog, &g.q, &g.ctx}) h->reset();
}

clHandle& clHandle::operator=(clHandle&& other) noexcept {
  if (this != &other) {
    reset();
    api_ = std::move(other.api_);
    kind_ = other.kind_;
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

void clHandle::reset() {
  if (object_ == nullptr) return;
  switch (kind_) {
    case Kind::memory:
      (void)api_->clReleaseMemObject(object_);
      break;
    case Kind::kernel:
      (void)api_->clReleaseKernel(object_);
      break;
    case Kind::program:
      (void)api_->clReleaseProgram(object_);
      break;
    case Kind::queue:
      (void)api_->clReleaseCommandQueue(object_);
      break;
    case Kind::context:
      (void)api_->clReleaseContext(object_);
      break;
  }
  object_ = nullptr;
}

namespace {

Status setArg(const clHandle& kernel, std::uint32_t index, std::size_t size, const void* value) {
  if (auto s = kernel.runtime().clSetKernelArg(kernel.get(), index, size, value); s != 0) {
    return std::unexpected(clStepError(format("setArg %d", index), s));
  }
  return {};
}

}  // namespace

Status setMem(const clHandle& kernel, std::uint32_t index, const clHandle& mem) {
  return setArg(kernel, index, sizeof(void*), static_cast<const void*>(mem.address()));
}

Status setU32(const clHandle& kernel, std::uint32_t index, std::uint32_t value) {
  return setArg(kernel, index, sizeof value, &value);
}

Status setU64(const clHandle& kernel, std::uint32_t index, std::uint64_t value) {
  return setArg(kernel, index, sizeof value, &value);
}

Status setVec(const clHandle& kernel, std::uint32_t index, const std::uint64_t (&words)[4]) {
  return setArg(kernel, index, sizeof words, words);
}

Status setTables(gpu& g, const clHandle& kernel) {
  for (std::uint32_t i = 0; i < 8; ++i) {
    const clHandle& mem = i < g.chunks.size() ? g.chunks[i] : g.dummy;
    if (auto s = setMem(kernel, i, mem); !s) return s;
  }
  return {};
}

Status launch(gpu& g, const clHandle& kernel, std::size_t global, std::size_t local) {
  auto s = g.api->clEnqueueNDRangeKernel(g.q.get(), kernel.get(), 1, nullptr, &global,
                                         local != 0 ? &local : nullptr, 0, nullptr, nullptr);
  if (s != 0) return std::unexpected(clStepError("启动内核", s));
  return {};
}

}  // namespace cairn
