// The sender against scripted nodes on loopback: what it signs, where it stops,
// how it waits.

#include "chain/tx_send.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/log.hpp"
#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "base/hex.hpp"
#include "base/keccak.hpp"
#include "chain/abi.hpp"
#include "chain/broadcast.hpp"
#include "chain/contracts.hpp"
#include "chain/keys.hpp"
#include "chain/loaded_key.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/tx_sign.hpp"
#include "fast_clock.hpp"
#include "held_clock.hpp"
#include "kind_names.hpp"
#include "tx_test_support.hpp"

namespace cairn {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int closedPort = 18749;  // nothing of ours listens here: connection refused

std::string closedUrl() {
  return "http://127.0.0.1:" + std::to_string(closedPort);
}

const std::string minedHash = "0x" + std::string(64, 'a');

testing::NodeReply minedReceipt(const std::string& status = "0x1") {
  return testing::result({{"status", status}, {"gasUsed", "0x5208"}, {"blockNumber", "0x2a"}});
}

/// A node that plays an account with a pending count, takes every raw
/// transaction and mines it at once, unless a test scripts otherwise: by
/// default only a transaction it took has a receipt. An `onRaw` that answers
/// minedHash takes the transaction: the node answers with its real hash. Its
/// handlers run one at a time, whichever of the node's threads takes the request.
struct Account {
  std::mutex mu;
  std::atomic<std::uint64_t> pending{0};
  std::atomic<std::int64_t> mined{-1};  ///< the "latest" count; -1: the same as pending
  std::function<testing::NodeReply(std::uint64_t nonce)> onRaw = [](std::uint64_t) {
    return testing::result(minedHash);
  };
  std::function<testing::NodeReply(const std::string& hash)> receiptFor;  ///< none: the default above
  std::set<std::string> taken;                                 ///< hashes of the raw transactions it took
  std::vector<std::pair<std::string, std::uint64_t>> takings;  ///< hash and nonce of each taking, in order
  std::function<bool(const std::string& hash)> known = [](const std::string&) { return false; };
  std::function<bool(const std::string& hash)> inBlock = [](const std::string&) { return false; };

  testing::NodeReply operator()(const std::string& method, const Json& params) {
    const std::lock_guard lock(mu);
    if (method == "eth_gasPrice") return testing::result("0x3b9aca00");
    if (method == "eth_getTransactionCount") {
      bool latest = params.at(1) == "latest" && mined.load() >= 0;
      return testing::result(
          fmt::format("{:#x}", latest ? static_cast<std::uint64_t>(mined.load()) : pending.load()));
    }
    if (method == "eth_sendRawTransaction") {
      auto reply = onRaw(rawNonce(params.at(0)));
      if (reply.body == testing::result(minedHash).body) reply = testing::rawTaken(params);
      if (Json::parse(reply.body).contains("result") ||
          reply.body.find("already known") != std::string::npos) {
        taken.insert(testing::rawHash(params));
        takings.emplace_back(testing::rawHash(params), rawNonce(params.at(0)));
      }
      return reply;
    }
    if (method == "eth_getTransactionReceipt") {
      if (receiptFor) return receiptFor(params.at(0));
      return taken.contains(params.at(0)) ? minedReceipt() : testing::result(nullptr);
    }
    if (method == "eth_getTransactionByHash") {
      if (inBlock(params.at(0))) return testing::result({{"hash", params.at(0)}, {"blockNumber", "0x2a"}});
      return known(params.at(0)) ? testing::result({{"hash", params.at(0)}}) : testing::result(nullptr);
    }
    if (method == "eth_getBlockByNumber") return testing::result({{"number", "0x2b"}, {"timestamp", "0x1"}});
    return testing::rpcError(-32601, "method not found");
  }
};

/// A sender of the development key on chain 56, for the endpoints of a test, whose pauses and
/// receipt polls take no time.
class Sending : public ::testing::Test {
 protected:
  void use(const std::vector<std::string>& urls) { dev_.use(urls, std::nullopt, clock_); }

  Result<Receipt> sendOpenEpoch(std::chrono::milliseconds patience = 60s,
                                std::chrono::milliseconds receiptLimit = receiptWait) {
    return dev_.send(miningAddr, calldata("openEpoch()"), 200000, patience, receiptLimit);
  }

  testing::FastClock clock_;
  DevSender dev_{"tx-send"};
};

TEST_F(Sending, WithoutKeyNothingIsAsked) {
  Account account;
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  dev_.load(std::nullopt);
  auto r = sendOpenEpoch();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, zh::noKeyImported);
  EXPECT_EQ(r.error().text, errNoKey.text);
  EXPECT_TRUE(node.calls().empty());
}

// A quote above the user's ceiling is refused before anything is signed: no nonce is chosen and
// no transaction reaches a node. The ceiling is asked at every call; a quote at it is signed as
// quoted.
TEST_F(Sending, AQuoteAboveTheCeilingSignsNothing) {
  Account account;
  std::atomic<std::uint64_t> quote{0}, ceiling{0};
  testing::ScriptedNode node([&](const std::string& method, const Json& params) {
    if (method == "eth_gasPrice") return testing::result(fmt::format("{:#x}", quote.load()));
    return account(method, params);
  });
  testing::TestRoom room("tx-ceiling");
  RpcClient rpc(testing::endpointsConfig({node.url()}));
  Sender sender(rpc, room.log, clock_, [&] { return bigOf(ceiling.load()); });
  sender.setChainId(56);
  const auto wallet = sender.setSenderKey(*parsePrivKey(devKeyHex()));
  ASSERT_TRUE(wallet);

  constexpr std::uint64_t gwei = 1'000'000'000;
  struct Case {
    const char* name;
    std::uint64_t quote, ceiling;
    std::optional<std::pair<const char*, const char*>> refused;  ///< the two prices its text names
  };
  const Case cases[] = {
      {"5000 gwei", 5000 * gwei, 10 * gwei, std::pair{"5000.00", "10.00"}},
      {"one wei above", 10 * gwei + 1, 10 * gwei, std::pair{"10.00", "10.00"}},
      {"under a ceiling of a fraction of a gwei", 50'000'000, 60'000'000, std::nullopt},
      {"above it", 70'000'000, 60'000'000, std::pair{"0.07", "0.06"}},
      {"at the ceiling", 10 * gwei, 10 * gwei, std::nullopt},
  };
  std::vector<std::uint64_t> signedAt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quote = c.quote;
    ceiling = c.ceiling;
    const std::size_t counted = node.count("eth_getTransactionCount"),
                      sent = node.count("eth_sendRawTransaction");
    auto r =
        sender.send(TxRequest{*wallet, miningAddr, calldata("openEpoch()"), 200000, TxDeadline::after(60s)});
    if (c.refused) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, LaneRefusal::gasPriceHigh);
      EXPECT_FALSE(isMoot(r.error())) << "the user hears of it";
      EXPECT_EQ(r.error().text, fmt::format(zh::gasPriceAboveCeiling, c.refused->first, c.refused->second));
      EXPECT_EQ(node.count("eth_getTransactionCount"), counted) << "no nonce chosen";
      EXPECT_EQ(node.count("eth_sendRawTransaction"), sent) << "nothing broadcast";
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      signedAt.push_back(c.quote);
    }
  }
  // Each signed at its quote unchanged; the refusals took no nonce.
  std::vector<std::uint64_t> prices;
  for (const auto& call : node.calls())
    if (call.method == "eth_sendRawTransaction")
      prices.push_back(
          fromBigEndian(decodeFlatList(parseHex(call.params.at(0).get<std::string>()).value())[1]).get_ui());
  EXPECT_EQ(prices, signedAt);
  EXPECT_EQ(sentNonces(node), (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(Sending, NonceIsTheLargerOfPendingCountAndOurOwn) {
  Account account;
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  struct Step {
    std::uint64_t pending;
    std::uint64_t signedNonce;
  } steps[] = {
      {11, 11},  // no nonce held yet: the node's count decides
      {10, 12},  // the node lags behind our last accepted transaction
      {20, 20},  // the node is ahead (another client used the key)
  };
  for (const auto& s : steps) {
    account.pending = s.pending;
    auto r = sendOpenEpoch();
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(sentNonces(node).back(), s.signedNonce);
  }
  // A key switch forgets our nonce.
  dev_.load(*parsePrivKey(devKeyHex()));
  account.pending = 5;
  ASSERT_TRUE(sendOpenEpoch().has_value());
  EXPECT_EQ(sentNonces(node).back(), 5u);
}

TEST_F(Sending, ReceiptFieldsAndStatus) {
  Account account;
  account.receiptFor = [](const std::string&) { return minedReceipt("0x0"); };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  auto r = sendOpenEpoch();
  ASSERT_TRUE(r.has_value()) << r.error().text;  // a revert is not an error of send
  EXPECT_EQ(r->status, 0u);
  EXPECT_EQ(r->gasUsed, 21000u);
  EXPECT_EQ(r->block, 42u);
  EXPECT_EQ(r->hash.size(), 66u);
  // Strict nodes refuse a request whose params are not a list ("params": null among them).
  for (const auto& call : node.calls()) EXPECT_TRUE(call.params.is_array()) << call.method;
}

TEST_F(Sending, ReceiptWithoutBlockNumberIsNotMinedYet) {
  Account account;
  std::atomic<int> asked{0};
  account.receiptFor = [&](const std::string&) -> testing::NodeReply {
    switch (asked++) {
      case 0:
        return testing::result(nullptr);
      case 1:
        return testing::result({{"status", "0x1"}, {"gasUsed", "0x1"}, {"blockNumber", nullptr}});
      case 2:
        return testing::result({{"status", "0x1"}, {"gasUsed", "0x1"}, {"blockNumber", ""}});
      default:
        return minedReceipt();
    }
  };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  auto r = sendOpenEpoch();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(node.count("eth_getTransactionReceipt"), 4u);
  EXPECT_EQ(r->block, 42u);
}

TEST_F(Sending, ReceiptTimeOutForgetsOurNonce) {
  Account account;
  std::atomic<bool> mining{false};
  account.receiptFor = [&](const std::string&) { return mining ? minedReceipt() : testing::result(nullptr); };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  account.pending = 7;
  auto r = sendOpenEpoch(60s, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, fmt::format(zh::txUnminedInTime, sentHashes(node).at(0)));
  EXPECT_EQ(r.error().kind, TxFailure::unminedInTime);
  EXPECT_GE(node.count("eth_getTransactionReceipt"), 2u);

  // The dropped transaction never counted: the node's count (7 again) decides, not our 8.
  mining = true;
  ASSERT_TRUE(sendOpenEpoch().has_value());
  EXPECT_EQ(sentNonces(node), (std::vector<std::uint64_t>{7, 7}));
}

TEST_F(Sending, AlreadyKnownCountsAsSent) {
  Account account;
  account.onRaw = [](std::uint64_t nonce) {
    return nonce == 3 ? testing::rpcError(-32000, "already known") : testing::result(minedHash);
  };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  account.pending = 3;
  ASSERT_TRUE(sendOpenEpoch().has_value());
  ASSERT_TRUE(sendOpenEpoch().has_value());
  EXPECT_EQ(sentNonces(node), (std::vector<std::uint64_t>{3, 4}));
}

TEST_F(Sending, NonceTakenByAnotherClientSignsAgainAtOnce) {
  Account account;
  account.pending = 4;
  account.mined = 5;  // another client's transaction was mined at 4
  account.onRaw = [](std::uint64_t nonce) {
    return nonce == 4 ? testing::rpcError(-32000, "nonce too low") : testing::result(minedHash);
  };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  auto r = sendOpenEpoch();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(sentNonces(node), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_TRUE(dev_.logged(zh::nonceTaken));
}

TEST_F(Sending, NonceTakenWhileTheChainHasNotSettledItSendsTheSameTransactionOnly) {
  // The refusal says the nonce is in use, but the mined count has not passed it: the
  // taker may be our own attempt, so no second transaction is signed. Once the chain
  // shows the attempt (mined, or known to a node), it is the one waited for.
  for (bool byReceipt : {true, false}) {
    Account account;
    account.pending = 4;
    account.mined = 4;
    account.onRaw = [](std::uint64_t) {
      return testing::rpcError(-32000, "replacement transaction underpriced");
    };
    std::atomic<int> rounds{0};
    account.known = [&](const std::string&) { return !byReceipt && ++rounds > 2; };
    account.receiptFor = [&](const std::string&) {
      return (byReceipt ? ++rounds > 2 : rounds > 2) ? minedReceipt() : testing::result(nullptr);
    };
    testing::ScriptedNode node(std::ref(account));
    use({node.url()});
    auto r = sendOpenEpoch();
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->hash, sentHashes(node).at(0));
    auto nonces = sentNonces(node);
    EXPECT_GE(nonces.size(), 2u);
    EXPECT_TRUE(std::ranges::all_of(nonces, [](std::uint64_t n) { return n == 4; })) << byReceipt;
    auto hashes = sentHashes(node);
    EXPECT_EQ(std::set(hashes.begin(), hashes.end()).size(), 1u);
    EXPECT_FALSE(dev_.logged(zh::nonceTaken));
  }
}

TEST_F(Sending, NonceTakenThatNeverSettlesEndsByTheDeadline) {
  Account account;
  account.pending = 4;
  account.mined = 4;
  account.onRaw = [](std::uint64_t) {
    return testing::rpcError(-32000, "replacement transaction underpriced");
  };
  account.receiptFor = [](const std::string&) { return testing::result(nullptr); };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  auto r = sendOpenEpoch(4s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "replacement transaction underpriced");
  EXPECT_EQ(sentNonces(node),
            (std::vector<std::uint64_t>{4, 4, 4}));  // at 0 s, then after pauses of 1 s and 2 s
}

// A node that took the transaction and then forgot it (a restarted node, a pool that dropped it):
// the wait gives the nodes the very same bytes again within seconds, and it is mined. They go out
// before the look's questions: a second endpoint that holds its answers to those back does not
// hold the bytes back with them.
TEST_F(Sending, ATransactionNoNodeKnowsIsBroadcastAgainDuringTheWait) {
  Account account;
  account.pending = 7;
  std::atomic<int> broadcasts{0};
  std::mutex givenMu;
  std::condition_variable givenAgain;
  account.onRaw = [&](std::uint64_t) {
    {
      std::lock_guard lock(givenMu);
      ++broadcasts;
    }
    givenAgain.notify_all();
    return testing::result(minedHash);
  };
  // Lost after the first broadcast: mined only once it came again.
  account.receiptFor = [&](const std::string&) {
    return broadcasts.load() >= 2 ? minedReceipt() : testing::result(nullptr);
  };
  testing::ScriptedNode node(std::ref(account));
  // Answers a question only once the bytes came again, or after 2 s without them.
  std::atomic<int> heldInVain{0};
  testing::ScriptedNode holding([&](const std::string& method, const Json& params) {
    if (method == "eth_sendRawTransaction") return testing::rawTaken(params);
    std::unique_lock lock(givenMu);
    if (!givenAgain.wait_for(lock, 2s, [&] { return broadcasts.load() >= 2; })) ++heldInVain;
    return testing::result(nullptr);
  });
  use({node.url(), holding.url()});
  const auto start = clock_.now();
  auto r = sendOpenEpoch();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  const auto hashes = sentHashes(node);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(r->hash, hashes[0]);
  EXPECT_GE(clock_.now() - start, receiptWatch);
  EXPECT_EQ(heldInVain.load(), 0) << "a question waited for the bytes";
}

// Another transaction of the wallet takes the nonce while ours waits: the wait ends at once with
// the warning, and the request is signed again at the next nonce while its deadline allows.
TEST_F(Sending, ANonceTakenDuringTheWaitSignsAgainAtTheNextNonce) {
  for (bool deadlineLeft : {true, false}) {
    Account account;
    account.onRaw = [&](std::uint64_t nonce) {
      // Another rig's transaction is mined at nonce 0 right after ours was taken.
      if (nonce == 0) {
        account.mined = 1;
        account.pending = 1;
      }
      return testing::result(minedHash);
    };
    // Only a transaction above nonce 0 can be mined.
    account.receiptFor = [&](const std::string& hash) {
      auto mined = std::ranges::find_if(account.takings,
                                        [&](const auto& t) { return t.first == hash && t.second > 0; });
      return mined != account.takings.end() ? minedReceipt() : testing::result(nullptr);
    };
    testing::ScriptedNode node(std::ref(account));
    use({node.url()});
    const auto start = clock_.now();
    auto r = sendOpenEpoch(deadlineLeft ? 60s : 3s);
    EXPECT_TRUE(dev_.logged(zh::nonceTaken));
    EXPECT_LE(clock_.now() - start, receiptWatch + 2 * receiptPoll);
    if (deadlineLeft) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(signedNonces(node), (std::vector<std::uint64_t>{0, 1}));
      const auto hashes = sentHashes(node);
      EXPECT_NE(r->hash, hashes.front()) << "signed at the next nonce";
      EXPECT_NE(std::ranges::find(hashes, r->hash), hashes.end());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, fmt::format(zh::txNonceTakenUnmined, sentHashes(node).at(0)));
      EXPECT_EQ(r.error().kind, TxFailure::nonceTaken);
      EXPECT_EQ(signedNonces(node), (std::vector<std::uint64_t>{0}));
    }
  }
}

// A reorganisation takes a mined transaction away: the lane sees it before it signs the next one,
// records it, sends the very same bytes again (its nonce is free again), tells its request, and
// signs the next transaction at the nonce after it, never past a nonce the chain no longer has.
TEST_F(Sending, AReceiptTakenAwayIsSentAgainBeforeTheNextTransaction) {
  Account account;
  account.onRaw = [&](std::uint64_t nonce) {
    account.pending = nonce + 1;
    return testing::result(minedHash);
  };
  std::size_t removedAfter = 0;  // takings before the removal; 0 while nothing was removed
  account.receiptFor = [&](const std::string& hash) {
    // After the removal, mined only once taken again.
    auto from = account.takings.begin() + static_cast<std::ptrdiff_t>(removedAfter);
    bool taken = std::any_of(from, account.takings.end(), [&](const auto& t) { return t.first == hash; });
    return taken ? minedReceipt() : testing::result(nullptr);
  };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  std::vector<Reorged> told;
  TxRequest first{dev_.wallet(),           miningAddr,
                  calldata("openEpoch()"), 200000,
                  TxDeadline::after(60s),  [&](const Reorged& r) { told.push_back(r); }};
  auto mined = dev_.sender().send(first);
  ASSERT_TRUE(mined.has_value()) << mined.error().text;

  // The block is replaced: the transaction is gone from the chain and the node, the count is back.
  removedAfter = account.takings.size();
  account.pending = 0;
  auto next = dev_.send(miningAddr, calldata("openEpoch()"), 200000, 60s);
  ASSERT_TRUE(next.has_value()) << next.error().text;

  const auto hashes = sentHashes(node);
  EXPECT_EQ(sentNonces(node), (std::vector<std::uint64_t>{0, 0, 1}));
  EXPECT_EQ(hashes.at(0), hashes.at(1));  // the same bytes, not a second transaction for the intent
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].lost.hash, mined->hash);
  ASSERT_TRUE(told[0].again.has_value());
  ASSERT_TRUE(told[0].again->has_value());
  EXPECT_EQ((*told[0].again)->hash, mined->hash);
  EXPECT_TRUE(dev_.logged(fmt::format(zh::txRemovedByReorg, mined->hash)));
  EXPECT_NE(dev_.records().find(fmt::format("reorg tx={} nonce=0 block=42\n", mined->hash)),
            std::string::npos)
      << dev_.records();
}

// The reorganisation comes after the next transaction was sent: that one waits behind a nonce the
// chain no longer has. Its wait sees the chain's count below its nonce, looks at the receipts
// returned lately at once, and gives the removed transaction to the nodes again; both are mined.
// A removed proof whose window has closed is not sent again as a proof, but the one waiting above
// its nonce could never be mined: the removed one's own bytes fill the nonce all the same. So do
// they when sending it again was refused (the wallet's funds drained for a while): each later look
// of the waiting transaction gives them again until a node takes them.
TEST_F(Sending, AReorganisationDuringTheNextWaitSendsTheRemovedOneAgain) {
  enum class Told { receipt, failure, nothing };
  struct Case {
    const char* name;
    std::chrono::milliseconds window;  ///< the first one's, from its sending
    int refusals;                      ///< of nonce 0 after the removal, for want of funds
    Told told;                         ///< what its request is told of sending it again
  } cases[] = {
      {"window open", 60s, 0, Told::receipt},
      {"window closed before the next wait's first look", receiptWatch / 2, 0, Told::nothing},
      {"sent again while the funds are gone", 60s, 1, Told::failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account account;
    std::optional<std::size_t> removedAt;  // takings before the removal
    int refusals = c.refusals;
    account.onRaw = [&](std::uint64_t nonce) {
      if (removedAt && nonce == 0 && refusals > 0) {
        --refusals;
        return testing::rpcError(-32000, "insufficient funds for gas * price + value");
      }
      if (nonce == 1 && !removedAt) {
        // The block of nonce 0 is replaced right after nonce 1 was given to the node, and the
        // node's pool loses nonce 1 with it.
        removedAt = account.takings.size() + 1;
        account.mined = 0;
      }
      account.pending = std::max<std::uint64_t>(account.pending, nonce + 1);
      return testing::result(minedHash);
    };
    account.receiptFor = [&](const std::string& hash) {
      if (!removedAt) return account.taken.contains(hash) ? minedReceipt() : testing::result(nullptr);
      // After the removal nonce 0 is mined once it came again, nonce 1 once it came after that.
      auto zeroAgain = std::find_if(account.takings.begin() + static_cast<std::ptrdiff_t>(*removedAt),
                                    account.takings.end(), [](const auto& t) { return t.second == 0; });
      if (zeroAgain == account.takings.end()) return testing::result(nullptr);
      if (zeroAgain->first == hash) return minedReceipt();
      const bool after =
          std::any_of(zeroAgain, account.takings.end(), [&](const auto& t) { return t.first == hash; });
      return after ? minedReceipt() : testing::result(nullptr);
    };
    testing::ScriptedNode node(std::ref(account));
    DevSender dev("tx-send-reorg");
    dev.use({node.url()}, std::nullopt, clock_);
    std::vector<Reorged> told;
    auto first = dev.sender().send(TxRequest{dev.wallet(), miningAddr, calldata("openEpoch()"), 200000,
                                             TxDeadline::window(clock_.now() + c.window),
                                             [&](const Reorged& r) { told.push_back(r); }});
    ASSERT_TRUE(first.has_value()) << first.error().text;
    const auto start = clock_.now();
    auto next = dev.send(miningAddr, calldata("openEpoch()"), 200000, 60s);
    ASSERT_TRUE(next.has_value()) << next.error().text;
    EXPECT_EQ(next->status, 1u);
    // Both back on the chain at the first look of the next one's wait.
    EXPECT_LE(clock_.now() - start, receiptWatch + 3 * receiptPoll);
    const auto hashes = sentHashes(node);
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()),
              (std::set<std::string>{first->hash, next->hash}))
        << "their own bytes, not a second transaction";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].again.has_value(), c.told != Told::nothing);
    if (c.told == Told::receipt) {
      ASSERT_TRUE(told[0].again->has_value());
      EXPECT_EQ((*told[0].again)->hash, first->hash);
    }
    if (c.told == Told::failure) {
      ASSERT_FALSE(told[0].again->has_value());
      EXPECT_EQ(told[0].again->error().text, zh::noBnbForGas);
    }
  }
}

// An idle lane looks at its receipts by itself: a removed one goes back to the chain without
// waiting for the next transaction.
TEST_F(Sending, AnIdleLaneSendsARemovedOneAgainOnItsOwnLook) {
  Account account;
  account.onRaw = [&](std::uint64_t nonce) {
    account.pending = nonce + 1;
    return testing::result(minedHash);
  };
  std::size_t removedAfter = 0;
  account.receiptFor = [&](const std::string& hash) {
    auto from = account.takings.begin() + static_cast<std::ptrdiff_t>(removedAfter);
    bool taken = std::any_of(from, account.takings.end(), [&](const auto& t) { return t.first == hash; });
    return taken ? minedReceipt() : testing::result(nullptr);
  };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  std::vector<Reorged> told;
  auto mined =
      dev_.sender().send(TxRequest{dev_.wallet(), miningAddr, calldata("openEpoch()"), 200000,
                                   TxDeadline::after(60s), [&](const Reorged& r) { told.push_back(r); }});
  ASSERT_TRUE(mined.has_value()) << mined.error().text;
  dev_.sender().lookAgain();
  EXPECT_TRUE(told.empty()) << "still on the chain: nothing to do";

  removedAfter = account.takings.size();
  account.pending = 0;
  dev_.sender().lookAgain();
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(told[0].again && told[0].again->has_value());
  EXPECT_EQ((*told[0].again)->hash, mined->hash);
  EXPECT_EQ(sentHashes(node), (std::vector<std::string>{mined->hash, mined->hash}));
}

// One endpoint answers null to the two lookups (a node that lost or never had the transaction, or
// a faulty one); the other knows the transaction in its block. The receipt stays on the books:
// no reorganisation is logged or recorded, and the next transaction takes the next nonce.
TEST_F(Sending, OneEndpointThatKnowsNothingTakesNoReceiptAway) {
  Account forgetful, honest;
  std::atomic<bool> forgets{false};
  // The honest node knows the first transaction in its block from the chain, whether or not the
  // broadcast to it has arrived yet.
  std::string firstHash;
  std::atomic<bool> firstMined{false};
  honest.inBlock = [&](const std::string& hash) { return firstMined && hash == firstHash; };
  testing::ScriptedNode a([&](const std::string& method, const Json& params) {
    if (forgets && (method == "eth_getTransactionReceipt" || method == "eth_getTransactionByHash"))
      return testing::result(nullptr);
    return forgetful(method, params);
  });
  testing::ScriptedNode b(std::ref(honest));
  use({a.url(), b.url()});
  auto mined = sendOpenEpoch();
  ASSERT_TRUE(mined.has_value()) << mined.error().text;
  firstHash = mined->hash;
  firstMined = true;
  forgets = true;
  auto next = sendOpenEpoch();
  ASSERT_TRUE(next.has_value()) << next.error().text;
  EXPECT_FALSE(dev_.logged(fmt::format(zh::txRemovedByReorg, mined->hash)));
  EXPECT_EQ(dev_.records().find("reorg"), std::string::npos) << dev_.records();
  // Each nonce signed once (a wait may give the same bytes again), the first never again.
  const auto hashes = sentHashes(a);
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()).size(), 2u);
  EXPECT_EQ(std::ranges::count(hashes, mined->hash), 1);
}

TEST_F(Sending, RefusalsThatEndTheCall) {
  struct Case {
    const char* nodeSays;
    std::string_view sendSays;
    NodeRefusal kind;
  } cases[] = {
      // No other node could take the transaction: the refusal is final.
      {"insufficient funds for gas * price + value", zh::noBnbForGas, NodeRefusal::insufficientFunds},
      {"intrinsic gas too low", "intrinsic gas too low", NodeRefusal::intrinsicGasTooLow},
      // Neither final nor passing: the last node's refusal returns unchanged.
      {"invalid sender", "invalid sender", NodeRefusal::other},
  };
  for (const auto& c : cases) {
    Account first, second;
    first.onRaw = second.onRaw = [&](std::uint64_t) { return testing::rpcError(-32000, c.nodeSays); };
    testing::ScriptedNode a(std::ref(first)), b(std::ref(second));
    use({a.url(), b.url()});
    auto r = sendOpenEpoch();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.sendSays);
    EXPECT_EQ(r.error().kind, c.kind) << c.nodeSays;
    // Every node was given the transaction once, at the same time, and none twice.
    EXPECT_EQ(a.count("eth_sendRawTransaction"), 1u) << c.nodeSays;
    EXPECT_EQ(b.count("eth_sendRawTransaction"), 1u) << c.nodeSays;
  }
}

TEST_F(Sending, TransientRefusalsBackOffUntilTheDeadline) {
  Account account;
  account.onRaw = [](std::uint64_t) { return testing::rpcError(-32005, "rate limit exceeded, try again"); };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  // Attempts at about 0 s and 1 s (after the 1-second pause) and 3 s (after 2 s);
  // the next pause of 4 s would end after the deadline at 4.5 s.
  auto r = sendOpenEpoch(4500ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "rate limit exceeded, try again");
  EXPECT_EQ(node.count("eth_sendRawTransaction"), 3u);
  EXPECT_EQ(clock_.slept(), 3s);  // the two pauses were slept, not skipped
}

TEST_F(Sending, UnreadablePendingCountRetriesUntilTheDeadline) {
  // A count that is no number is never read as 0: nothing is signed on it.
  struct Case {
    testing::NodeReply reply;
    std::string_view error;
    std::error_code kind;
  } cases[] = {
      {testing::rpcError(-32000, "header not found"), "header not found", NodeRefusal::unavailable},
      {testing::result(nullptr), zh::nodeNumberNotHex, RpcFailure::badAnswer},
      {testing::result("0x"), zh::nodeNumberNotHex, RpcFailure::badAnswer},
      {testing::result("0xzz"), zh::nodeNumberNotHex, RpcFailure::badAnswer},
  };
  for (const auto& c : cases) {
    Account account;
    testing::ScriptedNode node([&](const std::string& method, const Json& params) -> testing::NodeReply {
      if (method == "eth_getTransactionCount") return c.reply;
      return account(method, params);
    });
    use({node.url()});
    auto r = sendOpenEpoch(1500ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(r.error().kind, c.kind) << c.error;
    EXPECT_EQ(node.count("eth_getTransactionCount"), 2u) << c.error;
    EXPECT_EQ(node.count("eth_sendRawTransaction"), 0u) << c.error;
  }
}

TEST_F(Sending, UnreadableGasPriceEndsAtOnce) {
  use({closedUrl()});
  auto r = sendOpenEpoch();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isTransient(r.error()));
}

// A key switch is handled between transactions: it comes through at once while a receipt wait
// is in flight, and that transaction finishes for the wallet it was made for.
TEST_F(Sending, KeySwitchDoesNotWaitForTheTransactionInFlight) {
  Account account;
  std::atomic<bool> mined{false};
  account.receiptFor = [&](const std::string&) { return mined ? minedReceipt() : testing::result(nullptr); };
  testing::ScriptedNode node(std::ref(account));
  // The machine's clock: the switch must come through while the receipt wait really waits.
  dev_.use({node.url()}, std::nullopt, systemClock());
  const WalletId before = dev_.wallet();
  std::thread inFlight([this] {
    auto r = sendOpenEpoch();
    EXPECT_TRUE(r.has_value()) << r.error().text;
  });
  while (node.count("eth_getTransactionReceipt") == 0) std::this_thread::sleep_for(10ms);

  const auto started = std::chrono::steady_clock::now();
  dev_.load(*parsePrivKey(devKeyHex()));  // the same key again: a new generation of the wallet
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(mined.load());
  mined = true;
  inFlight.join();

  // What was made for the wallet before the switch is refused unsigned; the new one signs.
  auto stale = dev_.sender().send(
      TxRequest{before, miningAddr, calldata("openEpoch()"), 200000, TxDeadline::after(60s)});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, LaneRefusal::walletChanged);
  EXPECT_EQ(sentNonces(node).size(), 1u);
  EXPECT_TRUE(sendOpenEpoch().has_value());
  EXPECT_EQ(sentNonces(node).size(), 2u);
}

// Stopping: the transaction in flight gets the grace to reach its receipt, then the lane takes no
// new request; close returns only once nothing is in flight.
TEST_F(Sending, CloseLetsTheTransactionInFlightEndAndRefusesTheNext) {
  Account account;
  account.receiptFor = [](const std::string&) { return testing::result(nullptr); };
  testing::ScriptedNode node(std::ref(account));
  use({node.url()});
  auto inFlight = std::async(std::launch::async, [&] { return sendOpenEpoch(60s, 24h); });
  while (node.count("eth_getTransactionReceipt") == 0) std::this_thread::sleep_for(10ms);
  const auto closedAt = clock_.now();
  dev_.sender().close(4s);
  // The receipt was waited for through the grace before close returned.
  EXPECT_GE(clock_.now(), closedAt + 4s);
  EXPECT_LE(clock_.now(), closedAt + 4s + receiptPoll);
  auto r = inFlight.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, fmt::format(zh::txUnminedAtExit, sentHashes(node).at(0)));
  EXPECT_EQ(r.error().kind, TxFailure::unminedAtExit);
  // A node that forgot the transaction was given the very same bytes again, never a second one.
  const auto hashes = sentHashes(node);
  EXPECT_EQ(std::set(hashes.begin(), hashes.end()).size(), 1u);

  auto next = sendOpenEpoch();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind, LaneRefusal::closing);
  EXPECT_EQ(sentHashes(node).size(), hashes.size());
}

// --- sendRaw and txKnown directly -----------------------------------------------------

/// A transaction of the development key, signed for chain 56.
SignedTx devTx() {
  auto tx = signTx(*parsePrivKey(devKeyHex()), LegacyTx{56, 1, 1, 21000, miningAddr, std::nullopt, {}});
  EXPECT_TRUE(tx.has_value());
  return *tx;
}

// A node takes a transaction only by answering its own hash (in any case of letters) or by saying
// it holds it already; a null, a garbage answer or another hash is a node that did not take it.
TEST(Broadcast, OnlyTheTransactionsOwnHashCountsAsTaking) {
  const SignedTx tx = devTx();
  std::string upper = tx.hash;
  std::transform(upper.begin() + 2, upper.end(), upper.begin() + 2, ::toupper);
  struct Case {
    const char* nodeSays;
    testing::NodeReply answer;
    bool taken;
  } cases[] = {
      {"its hash", testing::result(tx.hash), true},
      {"its hash in capitals", testing::result(upper), true},
      {"already known", testing::rpcError(-32000, "already known"), true},
      {"null", testing::result(nullptr), false},
      {"another hash", testing::result(minedHash), false},
      {"a number", testing::result(1), false},
      {"garbage", testing::raw(200, "<html>502</html>"), false},
  };
  for (const auto& c : cases) {
    testing::ScriptedNode node([&](const std::string&, const Json&) { return c.answer; });
    RpcClient rpc(testing::endpointsConfig({node.url()}));
    Broadcaster broadcaster(rpc);
    auto sent = broadcaster.broadcast(tx.raw, tx.hash);
    EXPECT_EQ(sent.has_value(), c.taken) << c.nodeSays;
    if (!c.taken && c.answer.body.find("result") != std::string::npos) {
      EXPECT_EQ(sent.error().text, zh::broadcastNotTaken) << c.nodeSays;
    }
  }
}

// Every endpoint gets the very same bytes at once: one that swallows the transaction (answers
// null), lies about it or hangs neither loses it nor delays the send.
TEST(Broadcast, EveryEndpointGetsTheBytesAndAHangingOneDelaysNothing) {
  const SignedTx tx = devTx();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hangingAnswered{false};
  testing::ScriptedNode hanging([&](const std::string&, const Json&) {
    released.wait();
    hangingAnswered = true;
    return testing::result(tx.hash);
  });
  testing::ScriptedNode swallowing([](const std::string&, const Json&) { return testing::result(nullptr); });
  testing::ScriptedNode honest(
      [](const std::string&, const Json& params) { return testing::rawTaken(params); });
  RpcClient rpc(testing::endpointsConfig({hanging.url(), swallowing.url(), honest.url()}));
  {
    Broadcaster broadcaster(rpc);
    EXPECT_TRUE(broadcaster.broadcast(tx.raw, tx.hash).has_value());
    // Taken by the honest node while the first one still holds its answer back.
    EXPECT_FALSE(hangingAnswered.load());
    release.set_value();
    // The requests still running go on in the background (a broadcaster that goes away stops them).
    for (int i = 0; i < 1000 && !hangingAnswered.load(); ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 1000 && swallowing.count() == 0; ++i) std::this_thread::sleep_for(10ms);
  }
  const std::string param = "0x" + toHex(tx.raw);
  for (const auto* node : {&hanging, &swallowing, &honest}) {
    ASSERT_EQ(node->count("eth_sendRawTransaction"), 1u);
    EXPECT_EQ(node->calls().front().params, Json::array({param}));  // lower-case hexadecimal
  }
}

TEST(Broadcast, WhenNoNodeTakesItTheRefusalThatEndsItComesFirst) {
  const SignedTx tx = devTx();
  auto refusing = [](const std::string& message) {
    return [message](const std::string&, const Json&) { return testing::rpcError(-32000, message); };
  };
  struct Case {
    std::vector<std::string> messages;  ///< each endpoint's refusal; "" for a closed port
    std::error_code kind;
  } cases[] = {
      // A refusal no other node would overcome wins over the endpoints after it.
      {{"", "insufficient funds for gas * price + value"}, NodeRefusal::insufficientFunds},
      {{"replacement transaction underpriced", "nonce too low"}, NodeRefusal::nonceTooLow},
      // Else the last endpoint's error.
      {{"replacement transaction underpriced", ""}, RpcFailure::transport},
      {{"", "replacement transaction underpriced"}, NodeRefusal::underpriced},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<testing::ScriptedNode>> nodes;
    std::vector<std::string> urls;
    for (const auto& m : c.messages) {
      if (m.empty()) {
        urls.push_back(closedUrl());
        continue;
      }
      nodes.push_back(std::make_unique<testing::ScriptedNode>(refusing(m)));
      urls.push_back(nodes.back()->url());
    }
    RpcClient rpc(testing::endpointsConfig(urls));
    Broadcaster broadcaster(rpc);
    auto sent = broadcaster.broadcast(tx.raw, tx.hash);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind, c.kind) << sent.error().text;
  }
}

TEST(TxKnown, OnlyAnAnswerWithATransactionCounts) {
  struct Case {
    testing::NodeReply answer;
    std::optional<bool> known;  ///< none: no answer to act on
  } cases[] = {
      {testing::result(nullptr), false},
      {testing::rpcError(-32000, "not found"), std::nullopt},
      {testing::result(""), std::nullopt},
      {testing::result({{"hash", minedHash}}), true},
  };
  for (const auto& c : cases) {
    testing::ScriptedNode node([&](const std::string&, const Json&) { return c.answer; });
    RpcClient rpc(testing::endpointsConfig({node.url()}));
    auto known = txKnown(rpc, minedHash);
    EXPECT_EQ(known ? std::optional(*known) : std::nullopt, c.known) << c.answer.body;
  }
}

TEST(ParseReceipt, NullMeansNotMinedAndAQuantityIsNeverZeroByDefault) {
  const Json mined = {{"status", "0x1"}, {"gasUsed", "0x5208"}, {"blockNumber", "0x2a"}};
  auto with = [&](const char* key, const Json& value) {
    Json doc = mined;
    doc[key] = value;
    return doc.dump();
  };
  auto without = [&](const char* key) {
    Json doc = mined;
    doc.erase(key);
    return doc.dump();
  };
  struct Case {
    std::string raw;
    bool ok;
    bool isMined;
  } cases[] = {
      {"null", true, false},
      {with("blockNumber", nullptr), true, false},
      {with("blockNumber", ""), true, false},
      {mined.dump(), true, true},
      {with("status", nullptr), false, false},
      {with("status", ""), false, false},
      {with("status", "0x"), false, false},
      {without("status"), false, false},
      {with("gasUsed", "0x"), false, false},
      {with("blockNumber", "0x"), false, false},
      {"\"0x1\"", false, false},
  };
  for (const auto& c : cases) {
    auto r = parseReceipt(minedHash, c.raw);
    ASSERT_EQ(r.has_value(), c.ok) << c.raw;
    if (!r) continue;
    ASSERT_EQ(r->has_value(), c.isMined) << c.raw;
    if (c.isMined) {
      EXPECT_EQ((*r)->status, 1u);
      EXPECT_EQ((*r)->gasUsed, 21000u);
      EXPECT_EQ((*r)->block, 42u);
    }
  }
}

// --- revertName -------------------------------------------------------------------------

/// The custom errors of the contracts' source, in groups as the file lists them: the first
/// group holds the reverts the miner names for its user, the later ones the local chain's
/// own plumbing. Signatures in their canonical form ("Name(type,...)").
std::vector<std::vector<std::string>> customErrorGroups() {
  std::ifstream in(std::string(CAIRN_SOURCE_DIR) + "/devnet/contracts/Errors.sol");
  const std::regex declaration(R"(^\s*error\s+(\w+)\s*\(([^)]*)\)\s*;)");
  std::vector<std::vector<std::string>> groups;
  bool inGroup = false;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, declaration)) {
      inGroup = false;
      continue;
    }
    std::string types;
    std::istringstream params(m[2].str());
    for (std::string param; std::getline(params, param, ',');) {
      std::istringstream words(param);
      std::string type;
      words >> type;
      if (!type.empty()) types += (types.empty() ? "" : ",") + type;
    }
    if (!inGroup) groups.emplace_back();
    inGroup = true;
    groups.back().push_back(m[1].str() + "(" + types + ")");
  }
  return groups;
}

TEST(RevertName, NamesTheCustomErrorInTheRevertData) {
  auto groups = customErrorGroups();
  ASSERT_GE(groups.size(), 2u) << "devnet/contracts/Errors.sol lists no custom errors in groups";
  auto revertWith = [](const std::string& data) { return rpcError(RpcError{3, "execution reverted", data}); };
  for (const auto& sig : groups.front()) {
    std::string sel = toHex(selector(sig));
    EXPECT_EQ(revertName(revertWith("0x" + sel)), sig);
    EXPECT_EQ(revertName(revertWith("0x" + sel + std::string(64, '0'))), sig) << "with an argument word";
  }
  // The local chain's own errors are not the miner's to name: the text stands.
  for (std::size_t g = 1; g < groups.size(); ++g)
    for (const auto& sig : groups[g]) {
      Error e = revertWith("0x" + toHex(selector(sig)));
      EXPECT_EQ(revertName(e), e.text) << sig;
    }
}

TEST(RevertName, FallsBackToTheTextCut) {
  EXPECT_EQ(revertName(rpcError(RpcError{3, "execution reverted", nullptr})), "execution reverted");
  std::string longText(300, 'x');
  EXPECT_EQ(revertName(Error{longText}), std::string(220, 'x') + "…");
}

// Stopping, on a clock the test moves: the close's grace ends the receipt wait exactly, its last
// pause shortened to it, and the receipt is asked for once more then. Windows ends a closed
// console's process 5 s after the request; a pause that ran 1.5 s past the 4 s grace overran it.
TEST(SenderClose, TheGraceEndsTheReceiptWaitWithoutAPauseBeyondIt) {
  Account account;
  account.receiptFor = [](const std::string&) { return testing::result(nullptr); };
  testing::ScriptedNode node(std::ref(account));
  testing::HeldClock clock;
  DevSender dev{"tx-close"};
  dev.use({node.url()}, std::nullopt, clock);
  auto inFlight = std::async(std::launch::async,
                             [&] { return dev.send(miningAddr, calldata("openEpoch()"), 200000, 60s); });
  using Waits = std::vector<std::chrono::nanoseconds>;
  ASSERT_EQ(clock.waitForSleeps(1), Waits{receiptPoll});

  const auto closedAt = clock.now();
  std::thread closer([&] { dev.sender().close(4s); });
  while (!dev.sender().closing()) std::this_thread::yield();
  clock.advance(receiptPoll);
  EXPECT_EQ(clock.waitForSleeps(2), (Waits{receiptPoll, receiptPoll}));
  clock.advance(receiptPoll);
  EXPECT_EQ(clock.waitForSleeps(3), (Waits{receiptPoll, receiptPoll, 1s}));
  clock.advance(1s);
  closer.join();
  auto r = inFlight.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, fmt::format(zh::txUnminedAtExit, sentHashes(node).at(0)));
  EXPECT_EQ(r.error().kind, TxFailure::unminedAtExit);
  EXPECT_EQ(clock.now(), closedAt + 4s);
  EXPECT_EQ(node.count("eth_getTransactionReceipt"), 4u) << "at 0, 1.5 and 3 s, and as the grace ends";
}

// Every kind of a sent transaction that gave no receipt reads as its domain and name, in order.
TEST(ErrorKind, TheSendersKindsReadAsTheirNames) {
  testing::expectKindNames({
      {TxFailure::unminedAtExit, "tx.unminedAtExit"},
      {TxFailure::unminedInTime, "tx.unminedInTime"},
      {TxFailure::nonceTaken, "tx.nonceTaken"},
  });
}

}  // namespace
}  // namespace cairn
