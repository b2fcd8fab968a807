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
class ClHandle {
 public:
  ClHandle() = default;
  ClHandle(std::shared_ptr<const ocl::Api> api, ocl::Handle object) : api_(std::move(api)), object_(object) {}
  ClHandle(ClHandle&& other) noexcept
      : api_(std::move(other.api_)), object_(std::exchange(other.object_, nullptr)) {}
  ClHandle& operator=(ClHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = std::move(other.api_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ClHandle(const ClHandle&) = delete;
  ClHandle& operator=(const ClHandle&) = delete;
  ~ClHandle() { reset(); }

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

using ClMem = ClHandle<&ocl::Api::clReleaseMemObject>;
using ClKernel = ClHandle<&ocl::Api::clReleaseKernel>;
using ClProgram = ClHandle<&ocl::Api::clReleaseProgram>;
using ClQueue = ClHandle<&ocl::Api::clReleaseCommandQueue>;
using ClContext = ClHandle<&ocl::Api::clReleaseContext>;

}  // namespace cairn
