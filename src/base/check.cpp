/*
 * Reports a broken invariant in one stderr line, then ends the process without unwinding.
 */
#include "base/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace cairn {

void checkFailed(std::string_view expression, std::source_location where) {
  // The precision bounds the read, as a string_view need not be null-terminated.
  std::fprintf(stderr, "%s:%u: %s: check failed: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(),
               static_cast<int>(expression.size()), expression.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace cairn
