/*
 * Reads a test difficulty as a big integer, yielding none unless plain digits follow at most one
 * sign.
 */
#include "app/constants.hpp"

#include <algorithm>
#include <cctype>

namespace cairn {

OptBig parseTestDifficulty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  // GMP's string constructor throws on a leading '+', so only the bare digits reach it.
  mpz_class v(std::string(digits), 10);
  return negative ? mpz_class(-v) : v;
}

}  // namespace cairn
