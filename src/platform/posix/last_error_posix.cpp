#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace cairn::platform {

std::string lastErrorText() {
  int code = errno;
  char buf[256];
  // The GNU strerror_r returns its text (maybe a static one) rather than filling buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text;
}

}  // namespace cairn::platform
