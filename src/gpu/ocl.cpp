#include "gpu/ocl.hpp"

#include <fmt/format.h>

#include <string>

#include "app/messages_zh.hpp"
#include "gpu/gpu.hpp"
#include "platform/platform.hpp"

namespace cairn::ocl {

namespace {

#ifdef _WIN32
constexpr const char* runtimeLibrary = "OpenCL.dll";
#else
constexpr const char* runtimeLibrary = "libOpenCL.so.1";
#endif

// Never unloaded: the bound entry points live as long as the process.
Result<void*> load(const char* library) {
  auto lib = platform::loadLibrary(library);
  // The texts name OpenCL.dll on every system: the user-facing program is a Windows one.
  if (!lib) return fail(zh::openclMissing, GpuFailure::runtimeMissing);
  return *lib;
}

}  // namespace

Result<void*> oclProc(void* library, const char* name) {
  void* fn = platform::librarySymbol(library, name);
  if (fn == nullptr) return fail(fmt::format(zh::openclFunctionMissing, name), GpuFailure::functionMissing);
  return fn;
}

Result<std::shared_ptr<const Api>> bindFrom(const char* library) {
  auto lib = load(library);
  if (!lib) return std::unexpected(lib.error());
  auto bound = std::make_shared<Api>();
#define CAIRN_OCL_BIND(name, ret, params)                       \
  if (auto fn = oclProc(*lib, #name); !fn) {                    \
    return std::unexpected(fn.error());                         \
  } else {                                                      \
    bound->name = reinterpret_cast<decltype(bound->name)>(*fn); \
  }
  CAIRN_OCL_ENTRY_POINTS(CAIRN_OCL_BIND)
#undef CAIRN_OCL_BIND
  return std::shared_ptr<const Api>(std::move(bound));
}

Result<std::shared_ptr<const Api>> bindOCL() {
  return bindFrom(runtimeLibrary);
}

}  // namespace cairn::ocl
