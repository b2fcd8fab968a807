/*
 * Opens and re-sizes a GPU session and supplies the buffer, kernel-argument and launch helpers for
 * work on it. Opening checks the table size, creates context and queue, builds the program with
 * its three kernels, then allocates the table in chunks plus three small buffers. Everything lives
 * in one SessionState, whose handles release what was already made when a later step fails. Failed
 * OpenCL calls come back as errors with a GpuFailure kind. Allocating leaves the height at -1, so
 * memory being there does not mean a table has been built.
 */
#include "gpu/session.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "gpu/ocl.hpp"
#include "gpu/session_state.hpp"

namespace cairn {

namespace {

// Generated at build time from kernels.cl; the literal is zero-terminated.
#include "gpu/kernels_cl.inc"

constexpr std::size_t elementBytes = 32;
constexpr std::size_t buildLogBytes = 32768;
constexpr double usableMemShare = 0.9;

// Tables above 90 % of the device's memory are refused; an unknown size (0) is not checked.
bool tooLarge(const GpuDevice& d, std::uint32_t n) {
  // Worked out in double, so the product cannot wrap. On a device with 8 GiB the limit is 7.2 GiB:
  // 241,591,910 elements pass and one more is refused.
  return d.mem != 0 && static_cast<double>(n) * elementBytes > usableMemShare * static_cast<double>(d.mem);
}

std::string memoryMessage(const GpuDevice& d, std::uint32_t n) {
  constexpr double gib = 1024.0 * 1024.0 * 1024.0;
  return fmt::format(zh::memoryTooSmall, static_cast<double>(n) * elementBytes / gib,
                     static_cast<double>(d.mem) / gib);
}

std::string rangeMessage(std::uint32_t n) {
  return fmt::format("table size {} out of range", n);
}

Result<ClKernel> kernel(const SessionState& s, const ClProgram& program, const char* name) {
  ocl::Int errc = 0;
  void* k = s.device.api->clCreateKernel(program.get(), name, &errc);
  if (errc != 0) return fail(fmt::format(zh::createKernelFailed, name, errc), GpuFailure::kernelFailed);
  return ClKernel(s.device.api, k);
}

// A compile failure returns the compiler's log in its text.
Result<ClProgram> buildProgram(const SessionState& s, std::string_view source) {
  const ocl::Api& api = *s.device.api;
  ocl::Int errc = 0;
  const char* text = source.data();
  const std::size_t length = source.size();
  void* made = api.clCreateProgramWithSource(s.context.get(), 1, &text, &length, &errc);
  if (errc != 0) return fail(fmt::format(zh::createProgramFailed, errc), GpuFailure::programFailed);
  // Owned from here on, so the failure return below releases the program too.
  ClProgram prog(s.device.api, made);
  // Without a callback the call returns only when the build is over, so its status and log are
  // final.
  ocl::Int b = api.clBuildProgram(prog.get(), 1, &s.device.dev, "-cl-std=CL1.2", nullptr, nullptr);
  if (b != 0) {
    std::vector<char> log(buildLogBytes);
    std::size_t size = 0;
    (void)api.clGetProgramBuildInfo(prog.get(), s.device.dev, ocl::programBuildLog, log.size(), log.data(),
                                    &size);
    // OpenCL reports the log's full length, which may exceed the buffer; the clamp keeps the view
    // inside it. If the query leaves the size at 0, the log text is empty.
    size = std::min(size, log.size());
    return fail(fmt::format(zh::kernelBuildFailed, b, std::string_view(log.data(), size)),
                GpuFailure::buildFailed);
  }
  return prog;
}

// Releases the chunks and result buffers; no table is held afterwards.
void freeBuffers(SessionState& s) {
  s.chunks.clear();
  s.dummy.reset();
  s.bufCount.reset();
  s.bufNonces.reset();
  s.height = -1;
}

// Chunk i holds elements i*2^24 .. min(n, (i+1)*2^24) - 1.
Status alloc(SessionState& s) {
  s.chunks.clear();
  // Counts in 64 bits, so stepping past the last chunk cannot wrap. 40,000,000 elements give two
  // chunks of 16,777,216 and a last one of 6,445,568.
  for (std::uint64_t first = 0; first < s.tableSize; first += chunkElements) {
    auto elements = std::min<std::uint64_t>(s.tableSize - first, chunkElements);
    auto chunk = buffer(s, ocl::memReadWrite, elements * elementBytes);
    if (!chunk) {
      // Gives back the chunks already made, so a table that fits only in part does not keep device
      // memory occupied.
      freeBuffers(s);
      return std::unexpected(chunk.error());
    }
    s.chunks.push_back(std::move(*chunk));
  }
  struct Small {
    ClMem* slot;
    std::uint64_t flags;
    std::size_t size;
  };
  for (auto [slot, flags, size] :
       {Small{&s.dummy, ocl::memReadOnly, elementBytes},
        Small{&s.bufCount, ocl::memReadWrite, sizeof(std::uint32_t)},
        Small{&s.bufNonces, ocl::memWriteOnly, maxFound * sizeof(std::uint64_t)}}) {
    auto b = buffer(s, flags, size);
    if (!b) return std::unexpected(b.error());
    *slot = std::move(*b);
  }
  return {};
}

}  // namespace

SessionState::~SessionState() {
  // Runs before the members are destroyed, so queued work has ended when its buffers go. The queue
  // is empty if opening failed before creating it.
  if (queue) (void)device.api->clFinish(queue.get());
}

Result<DeviceSession> DeviceSession::open(const GpuDevice& device, std::uint32_t n) {
  if (tooLarge(device, n)) return fail(memoryMessage(device, n), GpuFailure::tooLittleMemory);
  // Zero passes the memory check above and is caught here; a size that breaks both limits is
  // reported as too little memory.
  if (n == 0 || n > maxTableSize) return fail(rangeMessage(n), GpuFailure::tableSizeOutOfRange);
  auto s = std::make_unique<SessionState>();
  // Set before any OpenCL object exists, since the destructor reaches the runtime through this
  // copy.
  s->device = device;
  s->tableSize = n;
  const ocl::Api& api = *device.api;
  ocl::Int errc = 0;
  void* ctx = api.clCreateContext(nullptr, 1, &s->device.dev, nullptr, nullptr, &errc);
  if (errc != 0) return fail(fmt::format(zh::createContextFailed, errc), GpuFailure::contextFailed);
  s->context = ClContext(device.api, ctx);
  void* q = api.clCreateCommandQueue(s->context.get(), s->device.dev, 0, &errc);
  if (errc != 0) return fail(fmt::format(zh::createQueueFailed, errc), GpuFailure::queueFailed);
  s->queue = ClQueue(device.api, q);
  DeviceSession session(std::move(s));
  // Built before the table memory is requested, so a program that does not compile costs no large
  // allocation.
  if (auto used = session.useProgram(kernelSource); !used) return std::unexpected(used.error());
  if (auto made = alloc(*session.s_); !made) return std::unexpected(made.error());
  return session;
}

DeviceSession::DeviceSession(std::unique_ptr<SessionState> state) : s_(std::move(state)) {}
DeviceSession::DeviceSession(DeviceSession&& other) noexcept = default;
DeviceSession& DeviceSession::operator=(DeviceSession&& other) noexcept = default;
// Defined here, like the moves, because destroying the state needs the complete SessionState,
// which the public header only declares.
DeviceSession::~DeviceSession() = default;

SessionState& sessionState(DeviceSession& session) {
  return *session.s_;
}

std::string_view kernelProgram() {
  return kernelSource;
}

Status DeviceSession::useProgram(std::string_view source) {
  auto prog = buildProgram(*s_, source);
  if (!prog) return std::unexpected(prog.error());
  // The new kernels are collected here first; an error on any of them returns with the session's
  // program and kernels untouched.
  ClKernel made[3];
  const char* names[3] = {"gen_table", "search", "hits"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto k = kernel(*s_, *prog, names[i]);
    if (!k) return std::unexpected(k.error());
    made[i] = std::move(*k);
  }
  s_->kGen = std::move(made[0]);
  s_->kSearch = std::move(made[1]);
  s_->kHits = std::move(made[2]);
  s_->program = std::move(*prog);
  return {};
}

Status DeviceSession::resize(std::uint32_t n) {
  (void)s_->device.api->clFinish(s_->queue.get());
  // The old table goes before the new size is even checked, so both never have to fit at once. A
  // refused size therefore still loses the table, while tableSize() keeps its former value.
  freeBuffers(*s_);
  if (n == 0 || n > maxTableSize) return fail(rangeMessage(n), GpuFailure::tableSizeOutOfRange);
  if (tooLarge(s_->device, n)) return fail(memoryMessage(s_->device, n), GpuFailure::hard);
  s_->tableSize = n;
  // Keeps the text of the allocation error but changes its kind to hard.
  if (auto made = alloc(*s_); !made) return fail(made.error().text, GpuFailure::hard);
  return {};
}

const GpuDevice& DeviceSession::device() const {
  return s_->device;
}

std::uint32_t DeviceSession::tableSize() const {
  return s_->tableSize;
}

std::int64_t DeviceSession::height() const {
  return s_->height;
}

std::size_t DeviceSession::chunkCount() const {
  return s_->chunks.size();
}

Error clStepError(std::string_view what, std::int32_t status) {
  return Error{fmt::format(zh::stepFailed, what, status), GpuFailure::stepFailed};
}

Result<ClMem> buffer(SessionState& s, std::uint64_t flags, std::size_t size) {
  ocl::Int errc = 0;
  void* b = s.device.api->clCreateBuffer(s.context.get(), flags, size, nullptr, &errc);
  if (errc != 0) {
    return fail(fmt::format(zh::allocationFailed, size, errc), GpuFailure::allocationFailed);
  }
  return ClMem(s.device.api, b);
}

namespace {

template <auto Release>
Status setArg(const ClHandle<Release>& kernel, std::uint32_t index, std::size_t size, const void* value) {
  // OpenCL copies the value during this call, so callers may pass the address of a local or a
  // parameter.
  if (auto s = kernel.runtime().clSetKernelArg(kernel.get(), index, size, value); s != 0) {
    return std::unexpected(clStepError(fmt::format("setArg {}", index), s));
  }
  return {};
}

}  // namespace

Status setMem(const ClKernel& kernel, std::uint32_t index, const ClMem& mem) {
  // OpenCL expects a pointer to the buffer handle, not the handle itself, hence the address and
  // the size of one pointer.
  return setArg(kernel, index, sizeof(void*), static_cast<const void*>(mem.address()));
}

Status setU32(const ClKernel& kernel, std::uint32_t index, std::uint32_t value) {
  return setArg(kernel, index, sizeof value, &value);
}

Status setU64(const ClKernel& kernel, std::uint32_t index, std::uint64_t value) {
  return setArg(kernel, index, sizeof value, &value);
}

Status setVec(const ClKernel& kernel, std::uint32_t index, const std::uint64_t (&words)[4]) {
  // The parameter is a reference to an array, so sizeof gives 32; a plain pointer parameter would
  // give the size of the pointer.
  return setArg(kernel, index, sizeof words, words);
}

Status setTables(const SessionState& s, const ClKernel& kernel) {
  for (std::uint32_t i = 0; i < 8; ++i) {
    // A kernel cannot be launched with an argument unset, so unused places get the dummy: with
    // three chunks, arguments 3 to 7.
    const ClMem& mem = i < s.chunks.size() ? s.chunks[i] : s.dummy;
    if (auto st = setMem(kernel, i, mem); !st) return st;
  }
  return {};
}

Status launch(SessionState& s, const ClKernel& kernel, std::size_t global, std::size_t local) {
  // Returns once the launch is queued, so the status covers the enqueue and not the kernel's run.
  // The queue was created without out-of-order execution, so launches run in the order they were
  // made.
  auto st = s.device.api->clEnqueueNDRangeKernel(s.queue.get(), kernel.get(), 1, nullptr, &global,
                                                 local != 0 ? &local : nullptr, 0, nullptr, nullptr);
  if (st != 0) return std::unexpected(clStepError(zh::stepLaunch, st));
  return {};
}

}  // namespace cairn
