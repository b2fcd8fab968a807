#include "base/units.hpp"

#include <mpfr.h>

namespace cairn {

std::string fmtUnits(const OptBig& amount, unsigned decimals, unsigned prec) {
  if (!amount) return "0";
  constexpr mpfr_prec_t mantissaBits = 200;
  mpfr_t value, scale;
  mpfr_init2(value, mantissaBits);
  mpfr_init2(scale, mantissaBits);
  mpfr_set_z(value, amount->get_mpz_t(), MPFR_RNDN);
  mpfr_ui_pow_ui(scale, 10, decimals, MPFR_RNDN);
  mpfr_div(value, value, scale, MPFR_RNDN);
  // mpfr prints from the exact binary value, rounding half to even.
  char* text = nullptr;
  std::string out;
  if (mpfr_asprintf(&text, "%.*RNf", static_cast<int>(prec), value) >= 0) {
    out = text;
    mpfr_free_str(text);
  }
  mpfr_clear(value);
  mpfr_clear(scale);
  // MPFR keeps the integers it works with, and the constants it computes, in a cache of the
  // calling thread that it frees only when asked: a thread that ends without asking loses them.
  mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
  return out;
}

}  // namespace cairn
