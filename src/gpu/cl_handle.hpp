#pragma once
// One owner for each OpenCL object: a handle releases its object, through the runtime that made
// it and that kind's own release call, when it goes away or is reset.

#include <memory>
#include <utility>

#include "gpu/ocl.hpp"

namespace cairn {

/// An OpenCL object released by the runtime's entry point `Release` (a member of ocl::Api).
/// Move-only: exactly one handle owns an object.
template <auto Release>
class clHandle {
 public:
  clHandle() = default;
  clHandle(std::shared_ptr<const ocl::Api> api, ocl::Handle object) : api_(std::move(api)), object_(object) {}
  clHandle(clHandle&& other) noexcept
      : api_(std::move(other.api_)), object_(std::exchange(other.object_, nullptr)) {}
  clHandle& operator=(clHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = std::move(other.api_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  clHandle(const clHandle&) = delete;
  clHandle& operator=(const clHandle&) = delete;
  ~clHandle() { reset(); }

  /// Releases the object now; the handle holds none afterwards.
  void reset() {
    if (object_ != nullptr) (void)((*api_).*Release)(std::exchange(object_, nullptr));
  }
  [[nodiscard]] ocl::Handle get() const { return object_; }
  /// The runtime's entry points; only for a handle that holds an object.
  [[nodiscard]] const ocl::Api& runtime() const { return *api_; }
  /// The address of the object, as kernel arguments take it.
  [[nodiscard]] const ocl::Handle* address() const { return &object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  std::shared_ptr<const ocl::Api> api_;
  ocl::Handle object_ = nullptr;
};

using clMem = clHandle<&ocl::Api::clReleaseMemObject>;
using clKernel = clHandle<&ocl::Api::clReleaseKernel>;
using clProgram = clHandle<&ocl::Api::clReleaseProgram>;
using clQueue = clHandle<&ocl::Api::clReleaseCommandQueue>;
using clContext = clHandle<&ocl::Api::clReleaseContext>;

}  // namespace cairn
