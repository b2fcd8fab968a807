// The sender against the real local chain (anvil through devnet/up, chain 56,
// the contracts at the built-in addresses). Each test has its own chain on a
// port of 18750-18769.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "app/log.hpp"
#include "app/messages_zh.hpp"
#include "base/bytes.hpp"
#include "base/fmt_types.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/keys.hpp"
#include "chain/reads.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/tx_send.hpp"
#include "table_text.hpp"
#include "tx_test_support.hpp"

namespace cairn {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using cairn::testing::textAfter;
using cairn::testing::textBefore;

class OnLocalChain : public ::testing::Test {
 protected:
  void start(int port) {
    chain_ = std::make_unique<testing::DevnetChain>(port, "");
    ASSERT_TRUE(chain_->started()) << "devnet/up failed on port " << port;
    use({chain_->url()});
  }

  void use(const std::vector<std::string>& urls) { dev_.use(urls); }

  Result<Receipt> sendTo(const Address& to, const Bytes& data, std::uint64_t gas,
                         std::chrono::milliseconds receiptLimit = receiptWait) {
    return dev_.send(to, data, gas, 30s, receiptLimit);
  }

  /// The chain's own answer to a request, as a node in front of it gives it.
  [[nodiscard]] testing::NodeReply forward(const std::string& method, const Json& params) const {
    auto answer = chain_->ask(method, params);
    if (answer) return testing::result(*answer);
    if (!answer.error().rpc) return testing::rpcError(-32000, answer.error().text);
    const RpcError& e = *answer.error().rpc;
    return testing::rpcError(e.code, e.message, e.data);
  }

  [[nodiscard]] Json txByHash(const std::string& hash) const {
    return chain_->ask("eth_getTransactionByHash", Json::array({hash})).value_or(Json());
  }

  DevSender dev_{"tx-devnet"};
  std::unique_ptr<testing::DevnetChain> chain_;
};

constexpr Address someone = "0x00000000000000000000000000000000000c0ffe"_address;

TEST_F(OnLocalChain, ASentTransactionIsMinedAndItsReceiptRead) {
  ASSERT_NO_FATAL_FAILURE(start(18750));
  auto r = sendTo(someone, {}, 21000);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 1u);
  EXPECT_EQ(r->gasUsed, 21000u);
  EXPECT_GT(r->block, 0u);
  Json tx = txByHash(r->hash);
  EXPECT_EQ(tx.at("from"), devAddress().text());
  EXPECT_EQ(tx.at("to"), someone.text());
  EXPECT_EQ(tx.at("chainId"), "0x38");
}

TEST_F(OnLocalChain, ARevertIsAMinedReceiptWithStatusZeroAndIsNamed) {
  ASSERT_NO_FATAL_FAILURE(start(18751));
  // The current epoch was opened at set-up, so opening it again reverts.
  auto r = sendTo(miningAddr, calldata("openEpoch()"), 200000);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 0u);

  struct Case {
    Bytes data;
    const char* name;
  } cases[] = {
      {calldata("openEpoch()"), "EpochOutOfRange()"},
      {claimManyData({}, devAddress()), "NothingToClaim()"},
      {claimManyData(std::vector<std::uint64_t>{1}, Address()), "ZeroBeneficiary()"},
  };
  for (const auto& c : cases) {
    auto call = ethCallAt(dev_.rpc(), devAddress(), miningAddr, c.data, BlockSel(std::string("latest")));
    ASSERT_FALSE(call.has_value()) << c.name;
    EXPECT_TRUE(isRevert(call.error()));
    EXPECT_EQ(revertName(call.error()), c.name);
  }
}

TEST_F(OnLocalChain, AnUnfundedKeyIsToldToAddBnb) {
  ASSERT_NO_FATAL_FAILURE(start(18752));
  auto unfunded = dev_.sender().setSenderKey(*parsePrivKey(
      cairn::testing::testData("ethereum-vectors.json").at("eip155").at("privateKey").get<std::string>()));
  ASSERT_TRUE(unfunded);
  auto r = dev_.sender().send(TxRequest{*unfunded, someone, {}, 21000, TxDeadline::after(30s)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, zh::noBnbForGas);
  EXPECT_EQ(r.error().kind, NodeRefusal::insufficientFunds);
}

TEST_F(OnLocalChain, ATransactionFromAnotherClientTakesTheNonceAndWeGoOn) {
  ASSERT_NO_FATAL_FAILURE(start(18753));
  // Between our reading of the pending count and our sending, another client
  // spends that nonce with the same key (the chain signs it for the unlocked account).
  bool clashed = false;  // touched on the proxy's thread only
  testing::ScriptedNode proxy([&](const std::string& method, const Json& params) -> testing::NodeReply {
    auto answer = forward(method, params);
    if (method == "eth_getTransactionCount" && !clashed) {
      clashed = true;
      auto outside = chain_->ask(
          "eth_sendTransaction",
          Json::array({{{"from", devAddress().text()}, {"to", someone.text()}, {"value", "0x1"}}}));
      EXPECT_TRUE(outside.has_value());
    }
    return answer;
  });
  use({proxy.url()});

  auto r = sendTo(someone, {}, 21000);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 1u);
  EXPECT_TRUE(dev_.logged(zh::nonceTaken));
  // The clashing attempt may be given again until the chain shows its nonce taken; then
  // one new transaction at the next nonce, never more.
  auto sent = sentNonces(proxy);
  std::set<std::uint64_t> nonces(sent.begin(), sent.end());
  ASSERT_EQ(nonces.size(), 2u);
  EXPECT_EQ(*nonces.rbegin(), *nonces.begin() + 1);
  EXPECT_EQ(sent.back(), *nonces.rbegin());
  EXPECT_EQ(txByHash(r->hash).at("nonce"), fmt::format("{:#x}", *nonces.rbegin()));
}

TEST_F(OnLocalChain, AChainThatStopsMiningTimesOutAndTheNodeCountDecidesAgain) {
  ASSERT_NO_FATAL_FAILURE(start(18755));
  ASSERT_TRUE(sendTo(someone, {}, 21000).has_value());  // our nonce is now held: 1
  ASSERT_TRUE(chain_->ask("evm_setAutomine", Json::array({false})).has_value());
  ASSERT_TRUE(chain_->ask("evm_setIntervalMining", Json::array({0})).has_value());

  auto stuck = sendTo(someone, {}, 21000, 3s);
  ASSERT_FALSE(stuck.has_value());
  const std::string_view before = textBefore(zh::txUnminedInTime);
  EXPECT_TRUE(stuck.error().text.starts_with(fmt::format("{}0x", before)));
  EXPECT_TRUE(stuck.error().text.ends_with(textAfter(zh::txUnminedInTime)));
  EXPECT_EQ(stuck.error().kind, TxFailure::unminedInTime);
  std::string stuckHash = stuck.error().text.substr(before.size(), 66);
  EXPECT_EQ(txByHash(stuckHash).at("nonce"), "0x1");

  // The transaction is lost (a node dropped it); mining resumes. Holding on to
  // nonce 2 would leave a gap that never mines; the node's count of 1 is used.
  ASSERT_TRUE(chain_->ask("anvil_dropAllTransactions", Json::array()).has_value());
  ASSERT_TRUE(chain_->ask("evm_setAutomine", Json::array({true})).has_value());
  auto r = sendTo(someone, {}, 21000, 20s);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 1u);
  EXPECT_EQ(txByHash(r->hash).at("nonce"), "0x1");
}

// A node takes the transaction and forgets it (a restarted node, a pool that dropped it): within
// seconds the lane gives the nodes the very same bytes again, and it is mined; no second
// transaction is signed.
TEST_F(OnLocalChain, ATransactionDroppedFromThePoolIsGivenAgainAndMined) {
  ASSERT_NO_FATAL_FAILURE(start(18756));
  ASSERT_TRUE(chain_->ask("evm_setAutomine", Json::array({false})).has_value());
  int broadcasts = 0;  // touched on the proxy's thread only
  testing::ScriptedNode proxy([&](const std::string& method, const Json& params) -> testing::NodeReply {
    auto answer = forward(method, params);
    if (method != "eth_sendRawTransaction") return answer;
    if (++broadcasts == 1) {
      EXPECT_TRUE(chain_->ask("anvil_dropTransaction", Json::array({testing::rawHash(params)})).has_value());
    } else if (broadcasts == 2) {
      EXPECT_TRUE(chain_->ask("evm_mine", Json::array()).has_value());
    }
    return answer;
  });
  use({proxy.url()});

  auto r = sendTo(someone, {}, 21000, 60s);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 1u);
  const auto hashes = sentHashes(proxy);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(r->hash, hashes[0]);
}

// A reorganisation replaces the block of a mined transaction: the lane sees it before it signs
// the next one, gives the nodes the same bytes again at their nonce, records it, tells the
// request, and signs the next transaction at the nonce after it.
TEST_F(OnLocalChain, AReorganisationAfterTheReceiptSendsItAgainAtItsNonce) {
  ASSERT_NO_FATAL_FAILURE(start(18757));
  std::vector<Reorged> told;
  auto first = dev_.sender().send(
      TxRequest{dev_.wallet(), someone, {}, 21000, TxDeadline::after(30s), [&](const Reorged& r) {
                  told.push_back(r);
                }});
  ASSERT_TRUE(first.has_value()) << first.error().text;
  // anvil drops the replaced block's transactions rather than putting them back in its pool.
  ASSERT_TRUE(chain_->ask("anvil_reorg", Json::array({1, Json::array()})).has_value());
  ASSERT_TRUE(txByHash(first->hash).is_null());

  auto next = sendTo(someone, {}, 21000);
  ASSERT_TRUE(next.has_value()) << next.error().text;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].lost.hash, first->hash);
  ASSERT_TRUE(told[0].again && told[0].again->has_value());
  EXPECT_EQ((*told[0].again)->hash, first->hash);
  EXPECT_EQ(txByHash(first->hash).at("nonce"), "0x0");
  EXPECT_EQ(txByHash(next->hash).at("nonce"), "0x1");
  EXPECT_TRUE(dev_.logged(fmt::format(zh::txRemovedByReorg, first->hash)));
  EXPECT_NE(dev_.records().find(fmt::format("reorg tx={} nonce=0 block={}\n", first->hash, first->block)),
            std::string::npos)
      << dev_.records();
}

}  // namespace
}  // namespace cairn
