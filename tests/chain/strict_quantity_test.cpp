// A node that answers null, "" or "0x" where a quantity is due, once, through the fault proxy:
// whatever reads the quantity fails or goes on without it, never reads it as 0, and works once
// the node answers well. No transaction is ever signed at a gas price or nonce of 0.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "app/session.hpp"
#include "base/hex.hpp"
#include "chain/abi.hpp"
#include "chain/binding.hpp"
#include "chain/contracts.hpp"
#include "chain/keys.hpp"
#include "chain/reads.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/tx_send.hpp"
#include "fake_chain.hpp"
#include "fast_clock.hpp"
#include "fault_proxy.hpp"
#include "tx_test_support.hpp"

namespace cairn {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const mpz_class gwei = 1'000'000'000;
const mpz_class oneBnb = gwei * gwei;
constexpr std::uint64_t accountCount = 5;

/// The fake chain with the account methods the sender and the balance read ask.
struct QuantityNode {
  testing::FakeChain chain;
  testing::ScriptedNode node{[this](const std::string& method, const Json& params) -> testing::NodeReply {
    if (method == "eth_gasPrice") return testing::result("0x3b9aca00");
    if (method == "eth_getBalance") return testing::result("0xde0b6b3a7640000");
    if (method == "eth_getTransactionCount") return testing::result(fmt::format("{:#x}", accountCount));
    if (method == "eth_estimateGas") return testing::result("0x5208");
    if (method == "eth_sendRawTransaction") return testing::rawTaken(params);
    if (method == "eth_getTransactionReceipt")
      return testing::result({{"status", "0x1"}, {"gasUsed", "0x5208"}, {"blockNumber", "0x2a"}});
    return chain.script()(method, params);
  }};
};

/// Everything that reads a quantity, over the fault proxy alone: no second node to fall back on.
struct QuantityRig {
  QuantityNode upstream;
  testing::FaultProxy proxy{upstream.node.url()};
  testing::TestRoom room{"strict-quantity"};
  RpcClient rpc{testing::endpointsConfig({proxy.url()})};
  testing::FastClock clock;
  Sender sender{rpc, room.log, clock};
  Session session;

  QuantityRig() {
    sender.setChainId(56);
    session.switchWallet(sender.setSenderKey(*parsePrivKey(devKeyHex())));
  }
  Result<Receipt> sendOpenEpoch() {
    return sender.send(
        TxRequest{*session.wallet(), miningAddr, calldata("openEpoch()"), 200'000, TxDeadline::after(20s)},
        5s);
  }
  /// Gas price and nonce of every raw transaction the node was given.
  std::vector<std::pair<mpz_class, std::uint64_t>> signedTerms() const {
    std::vector<std::pair<mpz_class, std::uint64_t>> out;
    for (const auto& c : upstream.node.calls()) {
      if (c.method != "eth_sendRawTransaction") continue;
      auto items = decodeFlatList(*parseHex(c.params.at(0).get<std::string>()));
      out.emplace_back(fromBigEndian(items.at(1)), rawNonce(c.params.at(0)));
    }
    return out;
  }
};

using Check = std::function<void(QuantityRig&)>;

const std::map<std::string, Check>& consumers() {
  static const std::map<std::string, Check> table = {
      {"eth_chainId",
       [](QuantityRig& rig) {
         auto first = loadChainInfo(rig.rpc);
         ASSERT_FALSE(first) << first->chainId;
         // Unreadable, so retried: not the final "节点的链 ID 是 0" of another chain.
         EXPECT_FALSE(kindOf<BindingMismatch>(first.error().kind));
         EXPECT_EQ(first.error().text, fmt::format("{}{}", zh::chainNodeUnreachable, zh::nodeNumberNotHex));
         auto second = loadChainInfo(rig.rpc);
         ASSERT_TRUE(second) << second.error().text;
         EXPECT_EQ(second->chainId, 56u);
       }},
      {"eth_gasPrice",
       [](QuantityRig& rig) {
         auto first = rig.sendOpenEpoch();
         ASSERT_FALSE(first) << first->hash;
         EXPECT_TRUE(rig.signedTerms().empty());
         auto second = rig.sendOpenEpoch();
         ASSERT_TRUE(second) << second.error().text;
       }},
      {"eth_getTransactionCount",
       [](QuantityRig& rig) {
         // The sender retries an unreadable count itself within the deadline.
         auto sent = rig.sendOpenEpoch();
         ASSERT_TRUE(sent) << sent.error().text;
       }},
      {"eth_getBalance",
       [](QuantityRig& rig) {
         // The gas monitor goes on without it (tests/mining/gas_monitor_test.cpp).
         auto first = getBalance(rig.rpc, devAddress());
         ASSERT_FALSE(first) << *first;
         auto second = getBalance(rig.rpc, devAddress());
         ASSERT_TRUE(second) << second.error().text;
         EXPECT_EQ(*second, oneBnb);
       }},
      {"eth_estimateGas",
       [](QuantityRig& rig) {
         auto first = estimateGas(rig.rpc, devAddress(), miningAddr, calldata("openEpoch()"));
         ASSERT_FALSE(first) << *first;
         // Not a revert: a claim goes on with its flat gas limit rather than giving up.
         EXPECT_FALSE(isRevert(first.error()));
         EXPECT_TRUE(isTransient(first.error()));
         auto second = estimateGas(rig.rpc, devAddress(), miningAddr, calldata("openEpoch()"));
         ASSERT_TRUE(second) << second.error().text;
         EXPECT_EQ(*second, 21'000u);
       }},
  };
  return table;
}

TEST(StrictQuantities, NoDigitsIsNeverZero) {
  for (const auto& [method, check] : consumers()) {
    for (const Json& said : {Json(nullptr), Json(""), Json("0x")}) {
      SCOPED_TRACE(method + " answered " + said.dump());
      QuantityRig rig;
      rig.proxy.on(method, 1, testing::fixedResult(said));
      check(rig);
      for (const auto& [price, nonce] : rig.signedTerms()) {
        EXPECT_EQ(price, gwei);
        EXPECT_EQ(nonce, accountCount);
      }
    }
  }
}

}  // namespace
}  // namespace cairn
