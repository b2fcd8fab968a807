#include "base/units.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace cairn;

namespace {
// GMP's blocks (MPFR's integers among them) counted through the allocation functions in force
// before: the blocks a thread allocated and never freed.
std::atomic<long> gmpBlocksHeld{0};
void* (*gmpAllocate)(size_t);
void* (*gmpReallocate)(void*, size_t, size_t);
void (*gmpFree)(void*, size_t);

void* countedAllocate(size_t size) {
  ++gmpBlocksHeld;
  return gmpAllocate(size);
}
void* countedReallocate(void* block, size_t oldSize, size_t newSize) {
  return gmpReallocate(block, oldSize, newSize);
}
void countedFree(void* block, size_t size) {
  --gmpBlocksHeld;
  gmpFree(block, size);
}
}  // namespace

TEST(FmtUnits, RoundsHalfToEvenFromTheBinaryValue) {
  struct Case {
    OptBig amount;
    unsigned decimals, prec;
    std::string want;
  };
  const Case cases[] = {
      {mpz_class("1234567890123456789"), 18, 6, "1.234568"},
      {mpz_class(0), 18, 6, "0.000000"},
      {mpz_class(0), 18, 2, "0.00"},
      {mpz_class("500000000000000000"), 18, 0, "0"},
      {mpz_class("1500000000000000000"), 18, 0, "2"},
      {mpz_class("2500000000000000000"), 18, 0, "2"},
      {mpz_class("10000000000000000000000"), 18, 0, "10000"},
      {std::nullopt, 18, 6, "0"},
      {mpz_class("5000000000"), 9, 2, "5.00"},
      {mpz_class("-1500000000000000000"), 18, 1, "-1.5"},
      {mpz_class("123"), 0, 0, "123"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtUnits(c.amount, c.decimals, c.prec), c.want);
}

// The console's tasks and the monitors format on threads of their own: one that ends must leave
// none of MPFR's memory behind (LeakSanitizer found it lost).
TEST(FmtUnits, AThreadThatFormattedHoldsNoMemoryOnceItEnds) {
  mp_get_memory_functions(&gmpAllocate, &gmpReallocate, &gmpFree);
  mp_set_memory_functions(countedAllocate, countedReallocate, countedFree);
  std::string text;
  // An amount below one: MPFR prints it through powers of ten, which take integers of its cache.
  std::thread([&text] { text = fmtUnits(mpz_class("1400000000000000"), 18, 6); }).join();
  mp_set_memory_functions(gmpAllocate, gmpReallocate, gmpFree);
  EXPECT_EQ(text, "0.001400");
  EXPECT_EQ(gmpBlocksHeld.load(), 0);
}
