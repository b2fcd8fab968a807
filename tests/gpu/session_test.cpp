// The device session: memory check, table size range, build failures and release.
#include "gpu/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/messages_zh.hpp"
#include "device.hpp"
#include "table_text.hpp"

using namespace cairn;

namespace {

constexpr std::uint64_t gib = 1ull << 30;

using Session = devtest::OpenDevice;
using cairn::testing::textBefore;

struct MemoryCase {
  std::uint64_t mem;
  std::uint32_t n;
  std::optional<std::string> refusal;  // none when the table fits
};

// Only the refusals are tried on open; tables that fit are allocated through resize.
TEST_F(Session, TablesAboveNinetyPercentOfTheMemoryAreRefused) {
  const MemoryCase cases[] = {
      {gib, 1u << 25, fmt::format(zh::memoryTooSmall, 1.0, 1.0)},
      {4 * gib, 1u << 27, fmt::format(zh::memoryTooSmall, 4.0, 4.0)},
      {gib / 2, 16'777'216, fmt::format(zh::memoryTooSmall, 0.5, 0.5)},
      {569ull << 20, 16'777'216, std::nullopt},  // 569 MiB holds a 512 MiB table
      {0, 1u << 22, std::nullopt},               // unknown memory is not checked
  };
  openWith(65536);
  const GpuDevice real = device;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mem);
    device.mem = c.mem;  // the session keeps the figure of the record it was opened on
    openWith(65536);
    auto resized = session->resize(c.n);
    if (!c.refusal) {
      EXPECT_TRUE(resized) << resized.error().text;
      continue;
    }
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error().text, *c.refusal);
    EXPECT_EQ(resized.error().kind, GpuFailure::hard);

    auto opened = DeviceSession::open(device, c.n);  // refused before anything is created
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, *c.refusal);
    EXPECT_EQ(opened.error().kind, GpuFailure::tooLittleMemory);  // the worker rebuilds, not stops
  }
  device = real;
}

TEST_F(Session, TableSizesOutsideOneTo2Pow27AreRefused) {
  openWith(65536);
  for (std::uint32_t n : {0u, maxTableSize + 1}) {
    auto resized = session->resize(n);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error().text, "table size " + std::to_string(n) + " out of range");
    EXPECT_EQ(resized.error().kind, GpuFailure::tableSizeOutOfRange);
    EXPECT_EQ(session->chunkCount(), 0u);
  }
  auto opened = DeviceSession::open(device, 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "table size 0 out of range");
  EXPECT_EQ(opened.error().kind, GpuFailure::tableSizeOutOfRange);
}

// A program that does not build leaves the session with the one it had.
TEST_F(Session, ABuildFailureCarriesTheCompilerLogAndKeepsTheProgram) {
  openWith(65536);
  auto built = session->useProgram("__kernel void broken(__global uint* out) { out[0] = undeclared_name; }");
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().text.starts_with(textBefore(zh::kernelBuildFailed))) << built.error().text;
  EXPECT_NE(built.error().text.find("undeclared_name"), std::string::npos) << built.error().text;
  EXPECT_EQ(built.error().kind, GpuFailure::buildFailed);
  ASSERT_TRUE(session->buildTable(3));
  EXPECT_TRUE(session->search(0, 256, {}, {}));
}

// A session that fails half-way releases what it made; the record stays as it was, and any
// number of sessions can be opened on it one after the other.
TEST_F(Session, AFailedOpenLeavesTheRecordAndAClosedSessionCanBeOpenedAgain) {
  openWith(65536);
  GpuDevice broken = device;  // no device: the context cannot be made
  broken.dev = nullptr;
  auto opened = DeviceSession::open(broken, 1000);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text.starts_with(textBefore(zh::createContextFailed))) << opened.error().text;
  EXPECT_EQ(opened.error().kind, GpuFailure::contextFailed);
  EXPECT_EQ(broken.name, device.name);

  EXPECT_EQ(session->tableSize(), 65536u);
  session.reset();
  auto again = DeviceSession::open(device, 1000);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->chunkCount(), 1u);
  EXPECT_EQ(again->tableSize(), 1000u);
  EXPECT_EQ(again->height(), -1);

  // A session moves whole: the moved-to one holds the objects.
  DeviceSession moved = std::move(*again);
  ASSERT_TRUE(moved.buildTable(1));
  EXPECT_EQ(moved.height(), 1);
}

}  // namespace
