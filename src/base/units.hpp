#pragma once
#include <string>

#include "base/bytes.hpp"

namespace cairn {

/// An amount in a token's smallest unit as a decimal text with exactly `prec`
/// digits after the point: converted to a 200-bit binary float, divided by
/// 10^decimals, rounded half to even. None prints "0".
[[nodiscard]] std::string fmtUnits(const OptBig& amount, unsigned decimals, unsigned prec);

}  // namespace cairn
