// The kernel program against the processor reference, bit for bit: table elements and
// exact hits for table sizes that exercise the chunk plan.
#include "device.hpp"

#include <gtest/gtest.h>

#include "pow/autolykos.hpp"

using namespace cairn;

namespace {

struct TableCase {
  std::uint32_t n;
  std::uint32_t height;
  std::size_t chunks;
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << "n=" << c.n << " height=" << c.height;
}

class TableMatchesReference : public devtest::OpenDevice, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableMatchesReference, ElementsAndHits) {
  const auto [n, height, chunks] = GetParam();
  openWith(65536);
  ASSERT_TRUE(session->resize(n));
  EXPECT_EQ(session->chunkCount(), chunks);
  ASSERT_TRUE(session->buildTable(height));
  EXPECT_EQ(session->height(), height);

  auto rng = devtest::seededRandom();
  // The first and last elements, both sides of every chunk border, and random ones.
  std::vector<std::uint32_t> indexes = {0, n - 1};
  for (std::uint64_t border = chunkElements; border < n; border += chunkElements) {
    indexes.push_back(static_cast<std::uint32_t>(border - 1));
    indexes.push_back(static_cast<std::uint32_t>(border));
  }
  for (int i = 0; i < 6; ++i) indexes.push_back(static_cast<std::uint32_t>(rng() % n));
  auto got = session->readElements(indexes);
  ASSERT_TRUE(got) << got.error().text;
  ElemBuf buf;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    EXPECT_EQ((*got)[i], element(buf, indexes[i], height)) << "element " << indexes[i];
    EXPECT_EQ((*got)[i][0], 0);
  }

  Hash32 msg;
  for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
  // Bases near the top also check that nonces wrap modulo 2^64.
  for (std::uint64_t base : {rng(), ~std::uint64_t{0} - 3}) {
    auto h = session->hits(base, 8, msg);
    ASSERT_TRUE(h) << h.error().text;
    ASSERT_EQ(h->size(), 8u);
    for (std::uint64_t l = 0; l < 8; ++l) {
      EXPECT_EQ((*h)[l], hitCPU(buf, base + l, height, n, msg)) << "nonce " << base + l;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TableMatchesReference,
                         ::testing::Values(TableCase{1, 0, 1},                      // every index is 0
                                           TableCase{1'000'003, 2'147'483'647, 1},  // a prime, two launches
                                           TableCase{chunkElements, 99, 1},         // exactly one full chunk
                                           TableCase{chunkElements + 1, 5, 2}),     // a second chunk of one
                         [](const ::testing::TestParamInfo<TableCase>& c) {
                           return "n" + std::to_string(c.param.n);
                         });

}  // namespace
