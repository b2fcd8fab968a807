// The device session: memory check, table size range, build failures and closing.
#include "gpu/session.hpp"

#include <gtest/gtest.h>

#include "device.hpp"
#include "gpu/ocl.hpp"

using namespace cairn;

namespace {

constexpr std::uint64_t gib = 1ull << 30;

using Session = devtest::OpenDevice;

struct MemoryCase {
  std::uint64_t mem;
  std::uint32_t n;
  const char* refusal;  // null when the table fits
};

// Only the refusals are tried on open; tables that fit are allocated through resize.
TEST_F(Session, TablesAboveNinetyPercentOfTheMemoryAreRefused) {
  const MemoryCase cases[] = {
      {gib, 1u << 25, "显存不够：挖矿表需要 1.00 GB，这张卡只有 1.00 GB（需要 4GB 以上显存）"},
      {4 * gib, 1u << 27, "显存不够：挖矿表需要 4.00 GB，这张卡只有 4.00 GB（需要 4GB 以上显存）"},
      {gib / 2, 16'777'216, "显存不够：挖矿表需要 0.50 GB，这张卡只有 0.50 GB（需要 4GB 以上显存）"},
      {569ull << 20, 16'777'216, nullptr},  // 569 MiB holds a 512 MiB table
      {0, 1u << 22, nullptr},               // unknown memory is not checked
  };
  openWith(65536);
  for (const auto& c : cases) {
    g.mem = c.mem;
    auto resized = resize(g, c.n);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(resized) << resized.error().text;
      continue;
    }
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error().text, c.refusal);
    EXPECT_EQ(resized.error().kind, GpuFailure::hard);

    gpu fresh;  // refused before anything is created
    fresh.api = g.api;
    fresh.dev = g.dev;
    fresh.mem = c.mem;
    auto opened = open(fresh, c.n);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, c.refusal);
    EXPECT_NE(opened.error().kind, GpuFailure::hard);
    EXPECT_FALSE(fresh.ctx);
  }
}

TEST_F(Session, TableSizesOutsideOneTo2Pow27AreRefused) {
  openWith(65536);
  for (std::uint32_t n : {0u, maxTableSize + 1}) {
    auto resized = resize(g, n);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error().text, "table size " + std::to_string(n) + " out of range");
    EXPECT_NE(resized.error().kind, GpuFailure::hard);
    EXPECT_TRUE(g.chunks.empty());
  }
  gpu other;
  other.api = g.api;
  other.dev = g.dev;
  auto opened = open(other, 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "table size 0 out of range");
}

TEST_F(Session, ABuildFailureCarriesTheCompilerLog) {
  openWith(65536);
  g.prog.reset();
  auto built = buildProgram(g, "__kernel void broken(__global uint* out) { out[0] = undeclared_name; }");
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().text.starts_with("显卡编译内核失败 (")) << built.error().text;
  EXPECT_NE(built.error().text.find("undeclared_name"), std::string::npos) << built.error().text;
}

TEST_F(Session, CloseReleasesAHalfOpenedSessionAndKeepsTheRecord) {
  openWith(65536);
  gpu broken;  // no device: the context cannot be made
  broken.api = g.api;
  broken.name = g.name;
  auto opened = open(broken, 1000);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text.starts_with("clCreateContext 错误 ")) << opened.error().text;
  close(broken);
  EXPECT_FALSE(broken.ctx);
  EXPECT_EQ(broken.name, g.name);

  g.batch = 1u << 20;
  close(g);
  EXPECT_EQ(g.tableSize, 65536u);
  EXPECT_EQ(g.batch, 1u << 20);
  ASSERT_TRUE(open(g, 1000));
  EXPECT_EQ(g.chunks.size(), 1u);
}

}  // namespace
