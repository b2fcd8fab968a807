// The two shapes of the kernel program against the processor reference. PoCL, the test
// device, compiles its own shape (eight table elements or nonces per work item, the read
// steps unrolled, rotations on 64-bit words); a GPU compiles the other (one per work item,
// the read steps a loop, rotations on 32-bit halves). The program takes the GPU shape
// wherever PoCL's macro is not defined, so undefining it runs that shape here as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "device.hpp"
#include "gpu/ocl.hpp"
#include "gpu/session_state.hpp"
#include "pow/autolykos.hpp"

using namespace cairn;

namespace {

std::string gpuShape() {
  return "#undef POCL_DEVICE_ADDRESS_BITS\n" + std::string(kernelProgram());
}

// An element as the table holds it (four native words, least significant first) in the
// reference's form (32 bytes big-endian).
Hash32 bigEndian(const std::uint64_t* words) {
  Hash32 e{};
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t b = 0; b < 8; ++b) e[31 - 8 * k - b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
  }
  return e;
}

struct Shape {
  const char* name;
  bool gpu;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

constexpr std::uint64_t untouched = 0xA5A5A5A5A5A5A5A5;

bool isUntouched(const std::uint64_t* element) {
  return std::all_of(element, element + 4, [](std::uint64_t x) { return x == untouched; });
}

class KernelShapes : public devtest::OpenDevice, public ::testing::WithParamInterface<Shape> {
 protected:
  void openShape(std::uint32_t n) {
    openWith(n);
    if (GetParam().gpu) {
      ASSERT_TRUE(session->useProgram(gpuShape()));
    }
  }

  // Launches the kernel once, its argument outIndex an output buffer of `slots` elements
  // filled with `untouched` and the others set by bind, and returns the buffer's words.
  std::vector<std::uint64_t> launchInto(const ClKernel& kernel, std::uint32_t outIndex, std::size_t slots,
                                        std::size_t global, std::size_t local,
                                        const std::function<Status()>& bind) {
    std::vector<std::uint64_t> words(slots * 4, untouched);
    const std::size_t bytes = words.size() * sizeof words[0];
    SessionState& s = sessionState(*session);
    auto out = buffer(s, ocl::memReadWrite, bytes);
    EXPECT_TRUE(out) << out.error().text;
    if (!out) return {};
    const ocl::Api& api = *device.api;
    Status st = bind();
    if (st) st = setMem(kernel, outIndex, *out);
    if (st && api.clEnqueueWriteBuffer(s.queue.get(), out->get(), ocl::blocking, 0, bytes, words.data(), 0,
                                       nullptr, nullptr)) {
      st = fail("write", GpuFailure::stepFailed);
    }
    if (st) st = launch(s, kernel, global, local);
    if (st && api.clEnqueueReadBuffer(s.queue.get(), out->get(), ocl::blocking, 0, bytes, words.data(), 0,
                                      nullptr, nullptr)) {
      st = fail("read", GpuFailure::stepFailed);
    }
    EXPECT_TRUE(st) << st.error().text;
    return st ? words : std::vector<std::uint64_t>{};
  }
};

// A launch rounded up past its count: the work items beyond it (on PoCL, the lanes beyond
// it of the last group of eight) write nothing, and the others write at the offset.
TEST_P(KernelShapes, TableBuildWritesItsCountAtTheOffsetAndNothingElse) {
  constexpr std::uint32_t offset = 3, start = 1'000'000, count = 1001, global = 1024, height = 9;
  constexpr std::size_t slots = global + 16;
  openShape(65536);
  const ClKernel& gen = sessionState(*session).kGen;
  auto words = launchInto(gen, 0, slots, global, 256, [&] {
    Status s;
    for (auto [index, value] : {std::pair{1u, offset}, {2u, start}, {3u, count}, {4u, height}}) {
      if (s) s = setU32(gen, index, value);
    }
    return s;
  });
  ASSERT_EQ(words.size(), slots * 4);
  ElemBuf buf;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint64_t* w = &words[slot * 4];
    if (slot >= offset && slot < offset + count) {
      EXPECT_EQ(bigEndian(w), element(buf, start + static_cast<std::uint32_t>(slot - offset), height))
          << slot;
    } else {
      EXPECT_TRUE(isUntouched(w)) << slot;
    }
  }
}

// A hits launch of a count that is not a multiple of eight: on PoCL the first work item
// computes eight hits and writes only those of the launch.
TEST_P(KernelShapes, HitsWriteTheirCountAndNothingElse) {
  constexpr std::uint32_t n = 65536, height = 4, count = 5;
  constexpr std::size_t slots = 16;
  openShape(n);
  ASSERT_TRUE(session->buildTable(height));
  auto rng = devtest::seededRandom();
  Hash32 msg;
  for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
  std::uint64_t msgWords[4] = {};  // the message's raw bytes, word k = bytes 8k..8k+7 little-endian
  for (std::size_t i = msg.size(); i-- > 0;) msgWords[i / 8] = msgWords[i / 8] << 8 | msg[i];
  const std::uint64_t base = rng();
  const SessionState& state = sessionState(*session);
  const ClKernel& kHits = state.kHits;
  auto words = launchInto(kHits, 11, slots, count, 0, [&] {
    Status s = setTables(state, kHits);
    if (s) s = setU32(kHits, 8, n);
    if (s) s = setVec(kHits, 9, msgWords);
    if (s) s = setU64(kHits, 10, base);
    return s;
  });
  ASSERT_EQ(words.size(), slots * 4);
  ElemBuf buf;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint64_t* w = &words[slot * 4];
    if (slot < count) {
      Hash32 hit{};  // the hit layout: word 0 most significant
      for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t b = 0; b < 8; ++b) hit[8 * k + 7 - b] = static_cast<std::uint8_t>(w[k] >> (8 * b));
      }
      EXPECT_EQ(hit, hitCPU(buf, base + slot, height, n, msg)) << slot;
    } else {
      EXPECT_TRUE(isUntouched(w)) << slot;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KernelShapes, ::testing::Values(Shape{"pocl", false}, Shape{"gpu", true}),
                         [](const ::testing::TestParamInfo<Shape>& s) { return std::string(s.param.name); });

// The GPU shape, which no test device runs by itself: table, exact hits and search.
class GpuShape : public devtest::OpenDevice {
 protected:
  static constexpr std::uint32_t n = 65'537;
  static constexpr std::uint32_t height = 7;
  void SetUp() override {
    openWith(n);
    ASSERT_TRUE(session->useProgram(gpuShape()));
    ASSERT_TRUE(session->buildTable(height));
    for (auto& b : msg_) b = static_cast<std::uint8_t>(rng_());
  }
  std::mt19937_64 rng_ = devtest::seededRandom();
  Hash32 msg_{};
  ElemBuf buf_;
};

TEST_F(GpuShape, TableAndHitsMatchTheReference) {
  std::vector<std::uint32_t> indexes = {0, n - 1};
  for (int i = 0; i < 6; ++i) indexes.push_back(static_cast<std::uint32_t>(rng_() % n));
  auto got = session->readElements(indexes);
  ASSERT_TRUE(got) << got.error().text;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    EXPECT_EQ((*got)[i], element(buf_, indexes[i], height)) << "element " << indexes[i];
  }
  for (std::uint64_t base : {rng_(), ~std::uint64_t{0} - 3}) {
    auto h = session->hits(base, 8, msg_);
    ASSERT_TRUE(h) << h.error().text;
    for (std::uint64_t l = 0; l < 8; ++l) {
      EXPECT_EQ((*h)[l], hitCPU(buf_, base + l, height, n, msg_)) << "nonce " << base + l;
    }
  }
}

TEST_F(GpuShape, SearchReportsExactlyTheNoncesBelowTheTarget) {
  Hash32 target{};
  target[0] = 0x01;  // met by about one nonce in 256
  const std::uint64_t base = rng_();
  const std::uint32_t batch = 4096;
  auto found = session->search(base, batch, msg_, target);
  ASSERT_TRUE(found) << found.error().text;
  auto all = session->hits(base, batch, msg_);
  ASSERT_TRUE(all) << all.error().text;
  std::set<std::uint64_t> expected;
  for (std::uint32_t i = 0; i < batch; ++i) {
    if (meetsTarget((*all)[i], target)) expected.insert(base + i);
  }
  EXPECT_EQ(std::set<std::uint64_t>(found->nonces.begin(), found->nonces.end()), expected);
  EXPECT_EQ(found->nonces.size(), expected.size());
  EXPECT_GT(expected.size(), 0u);
  for (std::uint64_t nonce : found->nonces)
    EXPECT_TRUE(meetsTarget(hitCPU(buf_, nonce, height, n, msg_), target));
}

// A table of two chunks whose second holds a sixteenth of it: each nonce reads the second
// chunk with probability 1 - (16/17)^33 (86 %), and most steps of four reads mix the chunks.
TEST(SecondChunk, HitsReadingBothChunksMatchTheReference) {
  constexpr std::uint32_t n = chunkElements + chunkElements / 16, height = 21;
  auto list = listGPUs();
  ASSERT_TRUE(list) << list.error().text;
  auto session = DeviceSession::open(list->front(), n);
  ASSERT_TRUE(session) << session.error().text;
  ASSERT_EQ(session->chunkCount(), 2u);
  ASSERT_TRUE(session->buildTable(height));
  auto rng = devtest::seededRandom();
  Hash32 msg;
  for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
  const std::uint64_t base = rng();
  auto h = session->hits(base, 8, msg);
  ASSERT_TRUE(h) << h.error().text;
  ElemBuf buf;
  for (std::uint64_t l = 0; l < 8; ++l) {
    EXPECT_EQ((*h)[l], hitCPU(buf, base + l, height, n, msg)) << "nonce " << base + l;
  }
}

}  // namespace
