/*
 * Converts between GMP integers and big-endian bytes or 64-bit counts.
 */
#include "base/bytes.hpp"

namespace cairn {

Hash32 toWord(const mpz_class& v) {
  Hash32 out{};
  mpz_class low = v;
  mpz_fdiv_r_2exp(low.get_mpz_t(), low.get_mpz_t(), 256);
  size_t count = 0;
  std::array<std::uint8_t, 32> tmp{};
  mpz_export(tmp.data(), &count, 1, 1, 1, 0, low.get_mpz_t());
  // mpz_export writes no leading zeros and counts 0 bytes for zero, so the digits move right:
  // 0x1234 gives count 2 and fills bytes 30 and 31.
  std::copy_n(tmp.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(32 - count));
  return out;
}

mpz_class fromBigEndian(std::span<const std::uint8_t> data) {
  mpz_class v;
  if (!data.empty()) mpz_import(v.get_mpz_t(), data.size(), 1, 1, 1, 0, data.data());
  return v;
}

mpz_class bigOf(std::uint64_t v) {
  mpz_class out;
  mpz_import(out.get_mpz_t(), 1, 1, sizeof v, 0, 0, &v);
  return out;
}

}  // namespace cairn
