// What the two halves of ChildProcess share: a move hands over every handle, and the moved-from
// object holds the other's (none, for a new one), which its destructor releases.

#include "platform/platform.hpp"

namespace cairn::platform {

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  std::swap(id_, other.id_);
  std::swap(process_, other.process_);
  std::swap(reports_, other.reports_);
  std::swap(stopEvent_, other.stopEvent_);
  std::swap(job_, other.job_);
  return *this;
}

}  // namespace cairn::platform
