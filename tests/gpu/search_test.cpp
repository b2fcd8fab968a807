// The search kernel and its host operation: what it reports, what it counts beyond its
// buffer, and that every nonce it reports really meets the target on the processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "device.hpp"
#include "pow/autolykos.hpp"

using namespace cairn;

namespace {

constexpr std::uint32_t n = 65'537;
constexpr std::uint32_t height = 11;

class Search : public devtest::OpenDevice {
 protected:
  void SetUp() override {
    openWith(n);
    ASSERT_TRUE(session->buildTable(height));
    for (auto& b : msg_) b = static_cast<std::uint8_t>(rng_());
  }
  std::mt19937_64 rng_ = devtest::seededRandom();
  Hash32 msg_{};
};

TEST_F(Search, ZeroTargetFindsNothing) {
  auto found = session->search(rng_(), 1u << 16, msg_, Hash32{});
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_TRUE(found->nonces.empty());
  EXPECT_EQ(found->overflow, 0u);
}

TEST_F(Search, ReportsTheFirst1024AndCountsTheRest) {
  Hash32 everything;
  everything.fill(0xFF);                                       // every hit but the all-0xFF one is below it
  const std::uint64_t base = ~std::uint64_t{0} - 1000;         // the range wraps past 2^64
  auto found = session->search(base, 3000, msg_, everything);  // rounded up to 3072 work items
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_EQ(found->nonces.size(), maxFound);
  EXPECT_EQ(found->overflow, 3072u - maxFound);
  std::set<std::uint64_t> distinct(found->nonces.begin(), found->nonces.end());
  EXPECT_EQ(distinct.size(), maxFound);
  ElemBuf buf;
  for (std::uint64_t nonce : found->nonces) {
    EXPECT_LT(nonce - base, 3072u) << nonce;
    EXPECT_TRUE(meetsTarget(hitCPU(buf, nonce, height, n, msg_), everything)) << nonce;
  }
}

// A target met by about one nonce in 256: the search reports exactly the nonces whose
// exact hit is below it, and each of them passes the processor check.
TEST_F(Search, ReportsExactlyTheNoncesBelowTheTarget) {
  Hash32 target{};
  target[0] = 0x01;
  const std::uint64_t base = rng_();
  const std::uint32_t batch = 1u << 16;
  auto found = session->search(base, batch, msg_, target);
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_EQ(found->overflow, 0u);
  auto all = session->hits(base, batch, msg_);
  ASSERT_TRUE(all) << all.error().text;
  std::vector<std::uint64_t> expected;
  for (std::uint32_t i = 0; i < batch; ++i) {
    if (meetsTarget((*all)[i], target)) expected.push_back(base + i);
  }
  std::vector<std::uint64_t> got = found->nonces;
  std::ranges::sort(got);
  std::ranges::sort(expected);
  EXPECT_EQ(got, expected);
  EXPECT_GT(got.size(), 0u);
  ElemBuf buf;
  for (std::uint64_t nonce : found->nonces)
    EXPECT_TRUE(meetsTarget(hitCPU(buf, nonce, height, n, msg_), target));
}

TEST_F(Search, RefusedWithoutABuiltTable) {
  Hash32 everything;
  everything.fill(0xFF);
  ASSERT_TRUE(session->resize(n));
  auto afterResize = session->search(0, 256, msg_, everything);
  ASSERT_FALSE(afterResize);
  EXPECT_EQ(afterResize.error().text, "table not built");

  openWith(n);  // a fresh session holds no table either
  auto fresh = session->search(0, 256, msg_, everything);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().text, "table not built");
}

TEST_F(Search, AutotuneChoosesAPowerOfTwoBatch) {
  const Tuning tuned = session->autotune(systemClock());
  EXPECT_GT(tuned.rate, 0);
  EXPECT_GE(tuned.batch, 1u << 16);
  EXPECT_LE(tuned.batch, 1u << 26);
  EXPECT_EQ(tuned.batch & (tuned.batch - 1), 0u);
}

}  // namespace
