// The checks that hold a GPU to the processor reference, on the PoCL processor device.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/messages_zh.hpp"
#include "device.hpp"
#include "mining/device_ops.hpp"
#include "pow/vectors.hpp"
#include "test_room.hpp"

using namespace cairn;

namespace {

/// The OpenCL device with each read handed to the test's function, when it sets one, instead.
/// The functions read the device through `real`.
struct AlteredReads : OpenclDevice {
  std::function<Result<std::vector<Hash32>>(Worker&, std::span<const std::uint32_t>)> elementReads;
  std::function<Result<std::vector<Hash32>>(Worker&, std::uint64_t, std::uint32_t, const Hash32&)> hitReads;
  OpenclDevice real;

  Result<std::vector<Hash32>> readElements(Worker& w, std::span<const std::uint32_t> indexes) override {
    return elementReads ? elementReads(w, indexes) : real.readElements(w, indexes);
  }
  Result<std::vector<Hash32>> hits(Worker& w, std::uint64_t nonceBase, std::uint32_t count,
                                   const Hash32& msg) override {
    return hitReads ? hitReads(w, nonceBase, count, msg) : real.hits(w, nonceBase, count, msg);
  }
};

class Checks : public devtest::OpenDevice {
 protected:
  cairn::testing::TestRoom room_{"checks"};
  Worker w_;
  AlteredReads ops_;
  std::string lastLogLine() {
    auto lines = room_.log.logLines();
    return lines.empty() ? "" : lines.back();
  }
  void openWorker() {
    openWith(65536);
    w_.id = 3;
    w_.device = device;
    w_.name = device.name;
    w_.session = std::move(session);  // the worker owns the session now
  }
};

TEST_F(Checks, SelfTestPassesSevenVectorsAndSizesTheSessionForTheChain) {
  openWorker();
  auto s = ops_.selfTest(w_, 100'003, room_.log, {});
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_TRUE(lastLogLine().ends_with(fmt::format(zh::selfTestPassed, 3, 7))) << lastLogLine();
  EXPECT_EQ(w_.session->tableSize(), 100'003u);
  EXPECT_EQ(w_.session->height(), -1);
}

TEST_F(Checks, SelfTestOnTooLittleMemoryIsAHardError) {
  findDevice();
  device.mem = 560ull << 20;  // below the ~569 MiB that the 2^24 vector group needs
  openWorker();
  auto s = ops_.selfTest(w_, 65536, room_.log, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, GpuFailure::hard);
  EXPECT_TRUE(s.error().text.starts_with(fmt::format(zh::memoryTooSmall, 0.5, 560.0 / 1024.0)))
      << s.error().text;
}

// A stop request ends the self-test after the table it is on: the first group's vector is read,
// no later table is built, and no count is logged.
TEST_F(Checks, SelfTestEndsBetweenTablesWhenTheProgramStops) {
  openWorker();
  std::stop_source stop;
  std::vector<std::uint64_t> asked;
  ops_.hitReads = [&](Worker& on, std::uint64_t base, std::uint32_t count, const Hash32& msg) {
    asked.push_back(base);
    stop.request_stop();
    return ops_.real.hits(on, base, count, msg);
  };
  auto s = ops_.selfTest(w_, 65536, room_.log, stop.get_token());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, zh::checkStopped);
  EXPECT_EQ(s.error().kind, GpuFailure::stopped);
  EXPECT_EQ(asked.size(), 1u);
  // The first group's table (2^16 elements of height 0) is the last one built.
  EXPECT_EQ(w_.session->tableSize(), 65536u);
  EXPECT_EQ(w_.session->height(), 0);
  EXPECT_TRUE(room_.log.logLines().empty());
}

struct EpochCase {
  std::uint32_t n;
  std::uint32_t builtHeight;
  std::uint32_t checkedHeight;
  std::optional<std::string> error;  // none when the check passes
};

TEST_F(Checks, EpochCheckComparesTheTableWithTheReference) {
  const EpochCase cases[] = {
      {1, 7, 7, std::nullopt},  // every sampled index is 0
      {1'000'003, 7, 7, std::nullopt},
      {1'000'003, 7, 8,
       fmt::format(zh::tableElementMismatch, 0)},  // a table of another height: the first element differs
  };
  openWorker();
  for (const auto& c : cases) {
    ASSERT_TRUE(w_.session->resize(c.n));
    ASSERT_TRUE(ops_.buildTable(w_, c.builtHeight));
    auto s = ops_.epochCheck(w_, c.checkedHeight);
    if (!c.error) {
      EXPECT_TRUE(s) << s.error().text;
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text, *c.error);
      EXPECT_EQ(s.error().kind, GpuFailure::selfTest);
    }
  }
}

// Stand-ins for the device reads of the checks: the real reads with one result corrupted,
// as a miscomputing GPU would return it. Each check must stop it.
Hash32 flipped(Hash32 h) {
  h[31] ^= 1;
  return h;
}

TEST_F(Checks, SelfTestStopsAVectorWhoseHitDiffersAndNamesIt) {
  openWorker();
  auto vectors = readVectors(embeddedVectorFile());
  ASSERT_TRUE(vectors);
  auto bad = std::ranges::find(*vectors, std::string("msg-all-ff"), &ReferenceVector::label);
  ASSERT_NE(bad, vectors->end());
  const ParsedVector corrupted = parseVector(*bad);
  std::vector<std::uint64_t> asked;
  ops_.hitReads = [&](Worker& on, std::uint64_t base, std::uint32_t count, const Hash32& msg) {
    asked.push_back(base);
    auto h = ops_.real.hits(on, base, count, msg);
    if (h && base == corrupted.nonce && msg == corrupted.msg) h->front() = flipped(h->front());
    return h;
  };
  auto s = ops_.selfTest(w_, 65536, room_.log, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, fmt::format(zh::vectorMismatch, "msg-all-ff"));
  EXPECT_EQ(s.error().kind, GpuFailure::selfTest);
  // The first vector of its group (msg-all-zero, nonce 42) passed on the same table.
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked.back(), 43u);
  EXPECT_EQ(asked[asked.size() - 2], 42u);
}

struct CorruptCase {
  const char* name;
  bool lastElement;    // corrupt the element at index N - 1 wherever it is sampled
  int sampledElement;  // or the element at this position of the sampled list; -1 for none
  int hit;             // or this one of the eight hits; -1 for none
};

TEST_F(Checks, EpochCheckStopsOneCorruptedElementOrHit) {
  const CorruptCase cases[] = {
      {"the last element", true, -1, -1},
      {"a random element", false, 4, -1},
      {"one hit", false, -1, 5},
  };
  constexpr std::uint32_t n = 65536, height = 12;
  openWorker();
  ASSERT_TRUE(w_.session->resize(n));
  ASSERT_TRUE(ops_.buildTable(w_, height));
  ASSERT_TRUE(ops_.epochCheck(w_, height));  // the real reads pass
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> sampled;
    std::uint64_t base = 0;
    ops_.elementReads = [&](Worker& on, std::span<const std::uint32_t> indexes) {
      sampled.assign(indexes.begin(), indexes.end());
      auto e = ops_.real.readElements(on, indexes);
      for (std::size_t i = 0; e && i < indexes.size(); ++i) {
        if ((c.lastElement && indexes[i] == n - 1) || static_cast<int>(i) == c.sampledElement) {
          (*e)[i] = flipped((*e)[i]);
        }
      }
      return e;
    };
    ops_.hitReads = [&](Worker& on, std::uint64_t nonceBase, std::uint32_t count, const Hash32& msg) {
      base = nonceBase;
      auto h = ops_.real.hits(on, nonceBase, count, msg);
      if (h && c.hit >= 0) {
        const auto k = static_cast<std::size_t>(c.hit);
        (*h)[k] = flipped((*h)[k]);
      }
      return h;
    };
    auto s = ops_.epochCheck(w_, height);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, GpuFailure::selfTest);
    if (c.hit >= 0) {
      EXPECT_EQ(s.error().text, fmt::format(zh::hitMismatch, base + static_cast<std::uint64_t>(c.hit)));
    } else {
      const std::uint32_t index =
          c.lastElement ? n - 1 : sampled.at(static_cast<std::size_t>(c.sampledElement));
      EXPECT_EQ(s.error().text, fmt::format(zh::tableElementMismatch, index));
    }
  }
}

TEST(SetFatal, MarksTheWorkerAndLogsWhy) {
  cairn::testing::TestRoom room("fatal");
  Worker w;
  w.id = 1;
  w.name = "Card A";
  setStatus(w, {WorkerState::mining});
  const std::string why = fmt::format(zh::vectorMismatch, "prime-table");
  setFatal(w, why, room.log);
  w.locked([&](const WorkerShared& s) {
    EXPECT_EQ(s.fatal, why);
    EXPECT_EQ(statusText(s.status), zh::statusUntrusted);
  });
  auto lines = room.log.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& lastLogLine = lines.back();
  EXPECT_TRUE(lastLogLine.ends_with(fmt::format(zh::cardUntrusted, 1, "Card A", why))) << lastLogLine;
}

}  // namespace
