// Signing against the published EIP-155 example and, for chain 56, against an
// independent decoder (ethers) that recovers the sender from our raw bytes.

#include "chain/tx_sign.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/constants.hpp"
#include "base/hex.hpp"
#include "base/keccak.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/keys.hpp"
#include "chain/rlp.hpp"
#include "tx_test_support.hpp"

namespace cairn {
namespace {

using Json = nlohmann::json;

// The payload, its hash and the signed bytes are compared one after another, so the first mismatch
// shows whether encoding, hashing or the signature itself went wrong.
TEST(SignTx, Eip155ExampleByteForByte) {
  Json v = cairn::testing::testData("ethereum-vectors.json").at("eip155");
  PrivKey key = *parsePrivKey(v.at("privateKey").get<std::string>());
  mpz_class gasPrice(v.at("gasPrice").get<std::string>());
  OptBig value = mpz_class(v.at("value").get<std::string>());
  LegacyTx draft{v.at("chainId").get<std::uint64_t>(),
                 v.at("nonce").get<std::uint64_t>(),
                 gasPrice,
                 v.at("gasLimit").get<std::uint64_t>(),
                 Address::parse(v.at("to").get<std::string>()).value(),
                 value,
                 parseHex(v.at("data").get<std::string>()).value()};

  Bytes payload = signingPayload(draft);
  EXPECT_EQ("0x" + toHex(payload), v.at("signingPayload").get<std::string>());
  EXPECT_EQ("0x" + toHex(keccak(payload)), v.at("signingHash").get<std::string>());

  auto tx = signTx(key, draft);
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ("0x" + toHex(tx->raw), v.at("signedTransaction").get<std::string>());
  // A transaction's hash is the Keccak of all its signed bytes, signature included, so it differs
  // from the signing hash checked above.
  EXPECT_EQ(tx->hash, "0x" + toHex(keccak(parseHex(v.at("signedTransaction").get<std::string>()).value())));

  auto items = decodeFlatList(tx->raw);
  ASSERT_EQ(items.size(), 9u);
  // A legacy transaction lists nonce, gas price, gas limit, recipient, value, data, v, r and s in
  // that order, which puts the signature at indices 6 to 8.
  EXPECT_EQ(fromBigEndian(items[6]), v.at("v").get<unsigned>());
  EXPECT_EQ(fromBigEndian(items[7]), mpz_class(v.at("r").get<std::string>()));
  EXPECT_EQ(fromBigEndian(items[8]), mpz_class(v.at("s").get<std::string>()));
}

TEST(SignTx, AbsentValueIsZero) {
  PrivKey key = *parsePrivKey(devKeyHex());
  Bytes data{0x12, 0x34, 0x56, 0x78};
  LegacyTx draft{56, 3, 5, 200000, miningAddr, std::nullopt, data};
  auto absent = signTx(key, draft);
  draft.value = mpz_class(0);
  auto zero = signTx(key, draft);
  ASSERT_TRUE(absent && zero);
  EXPECT_EQ(absent->raw, zero->raw);
  auto items = decodeFlatList(absent->raw);
  // Index 4 is the value. The decoder turns a header of 0x80 into length 0 and so yields an item
  // without bytes, not one holding a zero byte.
  EXPECT_TRUE(items[4].empty());  // encoded as 0x80
  EXPECT_EQ(items[5], data);
}

struct Signed {
  std::uint64_t nonce;
  SignedTx tx;
};

/// Transactions for chain 56 over a range of nonces, with calldata that varies too.
std::vector<Signed> chain56Sample(const PrivKey& key, std::uint64_t count) {
  std::vector<Signed> out;
  mpz_class gasPrice("3000000000");
  for (std::uint64_t nonce = 0; nonce < count; ++nonce) {
    Bytes data = calldata("openEpoch()");
    // The length runs from 4 bytes at nonce 0 to 73 at nonce 69 and then starts again. It passes
    // 55 bytes at nonce 52, where RLP changes from a one-byte header to a header with a separate
    // length. Added bytes hold the low byte of the nonce, for example 44 for nonce 300.
    data.resize(4 + nonce % 70, static_cast<std::uint8_t>(nonce));
    auto tx = signTx(key, LegacyTx{56, nonce, gasPrice, submitGasLimit, miningAddr, std::nullopt, data});
    EXPECT_TRUE(tx.has_value());
    out.push_back({nonce, *tx});
  }
  return out;
}

TEST(SignTx, Chain56SignaturesAreCanonical) {
  PrivKey key = *parsePrivKey(devKeyHex());
  // This is half the secp256k1 group order. Both s and the order minus s verify for the same
  // message, so Ethereum accepts only the lower one.
  const mpz_class halfOrder("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0", 16);
  std::set<mpz_class> vs;
  for (const auto& [nonce, tx] : chain56Sample(key, 600)) {
    auto items = decodeFlatList(tx.raw);
    ASSERT_EQ(items.size(), 9u);
    vs.insert(fromBigEndian(items[6]));
    EXPECT_LE(fromBigEndian(items[8]), halfOrder) << "high s at nonce " << nonce;
    // RLP integers carry no leading zero bytes, so r and s must be stripped before encoding. The
    // call to at() also throws if either item is empty.
    for (int k : {7, 8}) EXPECT_NE(items[static_cast<std::size_t>(k)].at(0), 0) << "leading zero kept";
  }
  // EIP-155 sets v to twice the chain id plus 35 plus a parity bit, here 112 + 35 = 147 or 148.
  // Comparing whole sets demands that both parities occur and that no other v does.
  EXPECT_EQ(vs, (std::set<mpz_class>{147, 148}));
}

// A signature made with a fresh random number each time would differ between the two runs and fail
// here.
TEST(SignTx, SigningIsDeterministic) {
  PrivKey key = *parsePrivKey(devKeyHex());
  auto first = chain56Sample(key, 5);
  auto again = chain56Sample(key, 5);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].tx.raw, again[i].tx.raw);
    EXPECT_EQ(first[i].tx.hash, again[i].tx.hash);
  }
}

TEST(SignTx, EthersRecoversOurSenderOnChain56) {
  PrivKey key = *parsePrivKey(devKeyHex());
  auto sample = chain56Sample(key, 600);
  // Keep a handful, including one whose r or s lost a leading zero byte.
  std::vector<Signed> picked(sample.begin(), sample.begin() + 4);
  for (const auto& s : sample) {
    auto items = decodeFlatList(s.tx.raw);
    // About one r in 256 and one low s in 128 starts with a zero byte, so 600 signatures should
    // hold around seven such cases. The first one found is enough.
    if (items[7].size() < 32 || items[8].size() < 32) {
      picked.push_back(s);
      break;
    }
  }
  ASSERT_GT(picked.size(), 4u) << "no short r or s in the sample";

  std::vector<std::string> raws;
  for (const auto& p : picked) raws.push_back("0x" + toHex(p.tx.raw));
  auto decoded = decodeWithEthers(raws);
  // This must stop the test on a mismatch, because the loop below indexes decoded by positions in
  // picked.
  ASSERT_EQ(decoded.size(), picked.size());
  for (std::size_t i = 0; i < picked.size(); ++i) {
    const Json& d = decoded[i];
    SCOPED_TRACE(raws[i]);
    EXPECT_EQ(d.at("type"), 0);
    EXPECT_EQ(d.at("chainId"), "56");
    EXPECT_EQ(d.at("nonce").get<std::uint64_t>(), picked[i].nonce);
    EXPECT_EQ(d.at("gasPrice"), "3000000000");
    EXPECT_EQ(d.at("gasLimit"), std::to_string(submitGasLimit));
    EXPECT_EQ(d.at("to"), miningAddr.checksummed());
    EXPECT_EQ(d.at("value"), "0");
    // The sender is not a field of the transaction. It is recovered from the signature and the
    // signing hash, so a wrong parity bit or payload would show up as another address.
    EXPECT_EQ(d.at("from"), devAddress().checksummed());
    EXPECT_EQ(d.at("hash"), picked[i].tx.hash);
  }
}

}  // namespace
}  // namespace cairn
