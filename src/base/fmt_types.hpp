#pragma once
// How the program's own values read in log lines, error texts and records, for {fmt}:
//   an Error as its text, a duration as "1m20s", a list of epochs as "[12 13 14]", a big integer
//   in plain decimal. Each formats its text through fmt's text formatter, so a placeholder may
//   still give a width or an alignment.
//
// fmt's own formatters of durations and lists (fmt/chrono.h, fmt/ranges.h) would print "80s" and
// "[12, 13, 14]"; these are more specialised, so they win in a file that includes those too.

#include <fmt/format.h>
#include <gmpxx.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace cairn {

/// A duration as whole units with unit letters, largest first, zero units left out ("1m20s").
[[nodiscard]] std::string formatDuration(std::chrono::seconds d);

}  // namespace cairn

template <>
struct fmt::formatter<cairn::Error> : fmt::formatter<std::string_view> {
  auto format(const cairn::Error& e, format_context& ctx) const {
    return formatter<std::string_view>::format(e.text, ctx);
  }
};

template <class Rep, class Period>
struct fmt::formatter<std::chrono::duration<Rep, Period>> : fmt::formatter<std::string_view> {
  auto format(std::chrono::duration<Rep, Period> d, format_context& ctx) const {
    return formatter<std::string_view>::format(
        cairn::formatDuration(std::chrono::duration_cast<std::chrono::seconds>(d)), ctx);
  }
};

template <>
struct fmt::formatter<std::vector<std::uint64_t>> : fmt::formatter<std::string_view> {
  auto format(const std::vector<std::uint64_t>& items, format_context& ctx) const {
    return formatter<std::string_view>::format(fmt::format("[{}]", fmt::join(items, " ")), ctx);
  }
};

template <>
struct fmt::formatter<mpz_class> : fmt::formatter<std::string_view> {
  auto format(const mpz_class& v, format_context& ctx) const {
    return formatter<std::string_view>::format(v.get_str(10), ctx);
  }
};
