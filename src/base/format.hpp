#pragma once
// printf-style formatting with the program's own conventions:
//   %d  decimal integer (a big integer or text prints as it is)
//   %s  text, or a big integer in plain decimal
//   %v  an error as its text, a duration as 1m20s, a list as [1 2 3]
//   %#x lower-case hexadecimal behind 0x
//   %.Nf a float rounded to N decimals
//   %%  a percent sign

#include <gmpxx.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace cairn {

/// A duration as whole units with unit letters, largest first, zero units left out ("1m20s").
[[nodiscard]] std::string formatDuration(std::chrono::seconds d);

/// A list as its elements separated by blanks inside square brackets ("[12 13 14]").
[[nodiscard]] std::string formatList(const std::vector<std::uint64_t>& items);

class FmtArg {
 public:
  template <std::signed_integral T>
  FmtArg(T v) : v_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FmtArg(T v) : v_(static_cast<std::uint64_t>(v)) {}
  FmtArg(bool v) : v_(std::string(v ? "true" : "false")) {}
  FmtArg(double v) : v_(v) {}
  FmtArg(const char* v) : v_(std::string(v)) {}
  FmtArg(std::string_view v) : v_(std::string(v)) {}
  FmtArg(const std::string& v) : v_(v) {}
  FmtArg(const mpz_class& v) : v_(v.get_str(10)) {}
  FmtArg(const Error& e) : v_(e.text) {}
  template <class Rep, class Period>
  FmtArg(std::chrono::duration<Rep, Period> d)
      : v_(formatDuration(std::chrono::duration_cast<std::chrono::seconds>(d))) {}
  FmtArg(const std::vector<std::uint64_t>& list) : v_(formatList(list)) {}

  using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;
  [[nodiscard]] const Value& value() const { return v_; }

 private:
  Value v_;
};

[[nodiscard]] std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
[[nodiscard]] std::string format(std::string_view fmt, const A&... args) {
  return formatArgs(fmt, {FmtArg(args)...});
}

}  // namespace cairn
