/*
 * Checks how reference vectors travel from the embedded JSON text through readVectors and
 * parseVector to hitCPU. Parsing turns the text fields into fixed-size values, while height and n
 * are taken from the vector itself. The embedded set is pinned by size, order and labels, its
 * first entry is matched with the separate test data, and every hit is recomputed.
 */
#include "pow/vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "pow/autolykos.hpp"
#include "test_data.hpp"

using namespace cairn;

// The message is padded on the right but the hit on the left: "0Xabc" becomes 0a bc 00..., "0x1"
// ends in 01. A 35-byte message is cut to 32, and nonce 2^64 + 1 wraps to 1.
TEST(Parse, DecodesMessageNonceAndHit) {
  struct Case {
    ReferenceVector v;
    std::uint64_t nonce;
    std::string msgHex, hitHex;
  };
  const Case cases[] = {
      {{"odd", "0Xabc", "5", 0, 1, "0x1"}, 5, "0abc" + std::string(60, '0'), std::string(63, '0') + "1"},
      {{"wrap", "0x" + std::string(70, '1'), "18446744073709551617", 0, 1, "ff"},
       1,
       std::string(64, '1'),
       std::string(62, '0') + "ff"},
  };
  for (const auto& c : cases) {
    auto p = parseVector(c.v);
    EXPECT_EQ(p.nonce, c.nonce) << c.v.label;
    EXPECT_EQ(toHex(p.msg), c.msgHex) << c.v.label;
    EXPECT_EQ(toHex(p.hit), c.hitHex) << c.v.label;
  }
}

TEST(EmbeddedVectors, HoldTheTenVectorsInOrder) {
  EXPECT_EQ(embeddedVectorFile().size(), 2858u);
  auto vectors = readVectors(embeddedVectorFile());
  ASSERT_TRUE(vectors) << vectors.error().text;
  const char* labels[] = {"ergo-mainnet-614400", "min-table-2^16", "prime-table", "height-0-nonce-max",
                          "height-int31-max",    "msg-all-zero",   "msg-all-ff",  "devnet-table-a",
                          "devnet-table-b",      "high-nonce-bit"};
  // Must stop the test on a mismatch, since the indexing below relies on ten entries.
  ASSERT_EQ(vectors->size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ((*vectors)[i].label, labels[i]);
  EXPECT_EQ(toHex(parseVector((*vectors)[5]).msg), std::string(64, '0'));
  EXPECT_EQ(toHex(parseVector((*vectors)[6]).msg), std::string(64, 'f'));
}

TEST(EmbeddedVectors, FirstIsThePublishedVector) {
  auto ref = cairn::testing::testData("autolykos2-ergo-614400.json");
  // Copies the entry, because the vector it comes from is a temporary that ends with this
  // statement.
  auto v = readVectors(embeddedVectorFile()).value().front();
  EXPECT_EQ(v.msg, ref["msg"].get<std::string>());
  EXPECT_EQ(v.nonce, ref["nonce"].get<std::string>());
  EXPECT_EQ(v.height, ref["height"].get<std::uint32_t>());
  EXPECT_EQ(v.n, ref["n"].get<std::uint32_t>());
  EXPECT_EQ(v.hit, ref["hit"].get<std::string>());
}

TEST(EmbeddedVectors, EveryHitIsTheReferenceOutput) {
  ElemBuf buf;
  auto vectors = readVectors(embeddedVectorFile());
  ASSERT_TRUE(vectors);
  for (const auto& v : *vectors) {
    auto p = parseVector(v);
    EXPECT_EQ(hitCPU(buf, p.nonce, v.height, v.n, p.msg), p.hit) << v.label;
  }
}

// Covers text that is not JSON, a wrong top-level type, a wrong "vectors" type, missing fields and
// a height of -1, which as an unsigned 32-bit number would read 4294967295.
TEST(ReadVectors, RefusesMalformedFiles) {
  for (const char* text : {"", "[]", "{\"vectors\": 3}", "{\"vectors\": [{\"label\": \"x\"}]}",
                           "{\"vectors\": [{\"label\":\"x\",\"msg\":\"\",\"nonce\":\"1\",\"height\":-1,"
                           "\"n\":1,\"hit\":\"\"}]}"}) {
    auto r = readVectors(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, PowFailure::badVectors) << text;
  }
}
