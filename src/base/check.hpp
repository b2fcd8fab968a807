#pragma once
// Checked invariants: what must hold, stated where the code relies on it. A broken one is a
// programmer's mistake, never an outside input's (those are errors the caller handles): it stops
// the program with where and what, rather than letting it go on with a zero address or an empty
// optional.
//   CAIRN_ASSERT(v)  checked in every build; the value of v, so that `*CAIRN_ASSERT(found)` reads
//                    an optional the code knows to hold a value.
//   CAIRN_ASSUME(v)  checked where assertions are on (no NDEBUG: the debug and sanitizer builds),
//                    for checks too costly for the release; the value of v.

#include <source_location>
#include <string_view>
#include <utility>

namespace cairn {

/// Prints where and what failed to standard error and aborts.
[[noreturn]] void checkFailed(std::string_view expression, std::source_location where);

/// `value` when it converts to true; otherwise checkFailed.
template <class T>
constexpr T&& checked(T&& value, std::string_view expression,
                      std::source_location where = std::source_location::current()) {
  if (!value) checkFailed(expression, where);
  return std::forward<T>(value);
}

}  // namespace cairn

#define CAIRN_ASSERT(value) ::cairn::checked((value), #value)
#ifdef NDEBUG
#define CAIRN_ASSUME(value) (value)
#else
#define CAIRN_ASSUME(value) ::cairn::checked((value), #value)
#endif
