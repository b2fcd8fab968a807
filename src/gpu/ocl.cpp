#include "gpu/ocl.hpp"

#include <map>
#include <string>

#include "platform/platform.hpp"

namespace cairn::ocl {

Api api;

namespace {

#ifdef _WIN32
constexpr const char* runtimeLibrary = "OpenCL.dll";
#else
constexpr const char* runtimeLibrary = "libOpenCL.so.1";
#endif

// Loaded libraries stay loaded for the life of the process; loading again by name reuses them.
Result<void*> load(const char* library) {
  static std::map<std::string, void*> loaded;
  if (auto it = loaded.find(library); it != loaded.end()) return it->second;
  auto lib = platform::loadLibrary(library);
  // The texts name OpenCL.dll on every system: the user-facing program is a Windows one.
  if (!lib) return fail("找不到 OpenCL.dll：请安装/更新 NVIDIA 或 AMD 显卡驱动");
  loaded.emplace(library, *lib);
  return *lib;
}

}  // namespace

Result<void*> oclProc(void* library, const char* name) {
  void* fn = platform::librarySymbol(library, name);
  if (fn == nullptr) return fail(std::string("OpenCL.dll 缺少函数 ") + name + "，请更新显卡驱动");
  return fn;
}

Status bindFrom(const char* library) {
  auto lib = load(library);
  if (!lib) return std::unexpected(lib.error());
  Api bound;
#define CAIRN_OCL_BIND(name, ret, params)                       \
  if (auto fn = oclProc(*lib, #name); !fn) {                    \
    return std::unexpected(fn.error());                         \
  } else {                                                      \
    bound.name = reinterpret_cast<decltype(bound.name)>(*fn);   \
  }
  CAIRN_OCL_ENTRY_POINTS(CAIRN_OCL_BIND)
#undef CAIRN_OCL_BIND
  api = bound;
  return {};
}

Status bindOCL() { return bindFrom(runtimeLibrary); }

}  // namespace cairn::ocl
