// Automatic claiming against a scripted node, with the chain's time and the local clock moved
// by hand: the age rule, the interval since the last attempt, the switch, the failure line.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "chain/rpc_errors.hpp"
#include "kind_names.hpp"
#include "reward_node.hpp"
#include "reward_rig.hpp"
#include "test_data.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

struct AutoClaim : ::testing::Test {
  RewardNode chain;
  RewardRig rig{"rewards-auto",
                {chain.url()},
                rewardChain(),
                testData("ethereum-vectors.json").at("eip155").at("privateKey")};

  /// Moves the chain and the local clock on together, then runs one pass of the tracker.
  std::vector<std::string> pass(std::chrono::seconds later) {
    chain.change([&](RewardChainState& s) { s.time += static_cast<std::uint64_t>(later.count()); });
    rig.clock.advance(later);
    refreshRewards(rig.env);
    rig.logs();
    maybeAutoClaim(rig.env);
    return rig.logs();
  }
  std::size_t sent() const { return chain.node().count("eth_sendRawTransaction"); }
};

TEST_F(AutoClaim, ClaimsOnceTheOldestReadyEpochWaitedAWholeIntervalThenWaitsAnother) {
  rig.settings.apply({.proofsPerEpoch = 2, .duty = 100, .autoClaim = true, .claimEveryH = 6});
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}, {11, 1}};
    s.time = claimableAt(10, 5L * 3600);
  });
  EXPECT_TRUE(pass(0s).empty());
  EXPECT_EQ(sent(), 0u);

  auto lines = pass(1h);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format(zh::autoClaiming, 2));
  const auto records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  const std::string tx = records[0].substr(records[0].find("tx=") + 3, 66);
  EXPECT_EQ(records[0], "claim epochs=[10 11] tx=" + tx + " status=1 gas=120000");
  EXPECT_EQ(lines[1], fmt::format(zh::rewardSucceeded, fmt::format(zh::claimDone, 2, "3.0000", tx)));
  EXPECT_EQ(sent(), 1u);

  // A proof lands in a new epoch, which has long been ready, but the last attempt is not a
  // whole interval ago.
  chain.change([](RewardChainState& s) { s.work[12] = 1; });
  rig.rewards.addMined(12, rig.wallet);
  EXPECT_TRUE(pass(6h - 1s).empty());
  EXPECT_EQ(sent(), 1u);
  lines = pass(1s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], fmt::format(zh::autoClaiming, 1));
  EXPECT_EQ(sent(), 2u);
}

TEST_F(AutoClaim, NothingWhenSwitchedOffOrWithoutWallet) {
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}};
    s.time = claimableAt(10, 100L * 3600);
  });
  rig.settings.apply({.proofsPerEpoch = 2, .duty = 100, .autoClaim = false, .claimEveryH = 1});
  EXPECT_TRUE(pass(0s).empty());
  rig.settings.apply({.proofsPerEpoch = 2, .duty = 100, .autoClaim = true, .claimEveryH = 1});
  rig.session.switchWallet(std::nullopt);
  EXPECT_TRUE(pass(0s).empty());
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(chain.node().count("eth_estimateGas"), 0u);
}

TEST_F(AutoClaim, AFailedAttemptIsLoggedAndAlsoWaitsAWholeInterval) {
  rig.settings.apply({.proofsPerEpoch = 2, .duty = 100, .autoClaim = true, .claimEveryH = 1.5});
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}};
    s.time = claimableAt(10, 90L * 60);
  });
  // Without a key the sender refuses every transaction.
  rig.sender.setSenderKey(std::nullopt);
  auto lines = pass(0s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format(zh::autoClaiming, 1));
  EXPECT_EQ(lines[1], fmt::format(zh::autoClaimFailed, zh::noKeyImported));
  EXPECT_TRUE(pass(90min - 1s).empty());
  EXPECT_EQ(pass(1s).size(), 2u);
}

}  // namespace

namespace {

TEST_F(AutoClaim, ClaimAndWithdrawRefuseWithoutAWalletAndSendNothing) {
  chain.change([](RewardChainState& s) {
    s.work = {{10, 1}};
    s.time = claimableAt(10, 3600);
  });
  rig.session.switchWallet(std::nullopt);
  for (auto op : {doClaim, doWithdraw}) {
    auto r = op(rig.env);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, zh::noKeyImported);
  }
  EXPECT_EQ(chain.node().count(), 0u);
  EXPECT_FALSE(rig.rewards.rewardTxBusy());
}

}  // namespace

namespace {

// Answers like a node whose call reverted with a custom error: the data is just the selector. The
// messages expected below spell out the error's signature, so the selector has to be turned back
// into its name.
NodeReply revertWith(std::string_view customError) {
  return rpcError(3, "execution reverted", "0x" + toHex(selector(customError)));
}

/// The gas limit of each raw transaction the node was given: the third field of its RLP list.
std::vector<std::uint64_t> sentGasLimits(const ScriptedNode& node) {
  std::vector<std::uint64_t> out;
  for (const auto& call : node.calls()) {
    if (call.method != "eth_sendRawTransaction") continue;
    const Bytes raw = parseHex(call.params.at(0).get<std::string>()).value_or(Bytes{});
    if (raw.empty()) continue;
    std::size_t at = raw[0] < 0xf8 ? 1 : 1 + (raw[0] - 0xf7);  // past the list's header
    // The nonce, the gas price and the gas limit are short byte strings.
    auto field = [&] {
      const std::uint8_t head = raw.at(at++);
      const std::size_t size = head < 0x80 ? 0 : head - 0x80;
      const auto begin = raw.begin() + static_cast<std::ptrdiff_t>(head < 0x80 ? at - 1 : at);
      at += size;
      return Bytes(begin, begin + static_cast<std::ptrdiff_t>(head < 0x80 ? 1 : size));
    };
    (void)field();
    (void)field();
    out.push_back(fromBigEndian(field()).get_ui());
  }
  return out;
}

// Every way out of a claim and a withdrawal, each with its text, whether a transaction went out
// and with what gas limit: "{tx}" in a message stands for the hash of the one sent, which its
// record names. The node estimates 200,000 gas unless a case says otherwise.
TEST(ClaimAndWithdraw, EachWayOutWithItsText) {
  const NodeReply timeout = rpcError(-32000, "upstream timeout");
  struct Case {
    const char* name;
    bool claim;  ///< else a withdrawal
    std::function<void(RewardChainState&)> chain;
    bool ok;
    std::string message;
    std::string record;          ///< the record line before " tx="; "" when none
    std::uint64_t gasLimit = 0;  ///< of the transaction sent with the record
    std::error_code kind{};      ///< of the failure
  } cases[] = {
      {"the withdrawal's estimate reverts", false,
       [&](RewardChainState& s) { s.estimates = {revertWith("InsufficientProgress()")}; }, false,
       fmt::format(zh::withdrawWouldFail, "InsufficientProgress()"), "", 0, RewardFailure::wouldRevert},
      {"the withdrawal reverts on the chain", false, [](RewardChainState& s) { s.receiptStatus = "0x0"; },
       false, fmt::format(zh::withdrawReverted, "{tx}"), "withdraw amount=2500000000000000000", 260'000,
       RewardFailure::reverted},
      {"the withdrawable amount cannot be read", false, [](RewardChainState& s) { s.balancesFail = true; },
       false, "upstream timeout", "", 0, NodeRefusal::unavailable},
      {"the claim reverts on the chain", true, [](RewardChainState& s) { s.receiptStatus = "0x0"; }, false,
       fmt::format(zh::claimReverted, "{tx}"), "claim epochs=[10 11]", 260'000, RewardFailure::reverted},
      {"every epoch of the batch would revert", true,
       [&](RewardChainState& s) { s.estimates = {revertWith("AlreadyClaimed()")}; }, false,
       fmt::format(zh::claimWouldFail, "AlreadyClaimed()"), "", 0, RewardFailure::wouldRevert},
      {"the re-estimate of the kept epochs fails", true,
       [&](RewardChainState& s) {
         s.estimates = {revertWith("AlreadyClaimed()"), result("0x30d40"), revertWith("AlreadyClaimed()"),
                        timeout};
       },
       false, "upstream timeout", "", 0, NodeRefusal::unavailable},
      {"the claim succeeds", true, [](RewardChainState& s) { s.credited = mpz_class("5000000000000000000"); },
       true, fmt::format(zh::claimDone, 2, "3.0000", "{tx}"), "claim epochs=[10 11]", 260'000},
      // The margin also covers the re-estimate of the epochs that pass alone.
      {"an epoch claimed meanwhile is dropped", true,
       [&](RewardChainState& s) {
         s.estimates = {revertWith("AlreadyClaimed()"), revertWith("AlreadyClaimed()"), result("0x30d40"),
                        result("0x493e0")};
       },
       true, fmt::format(zh::claimDone, 1, "3.0000", "{tx}"), "claim epochs=[11]", 390'000},
      {"the claim without an estimate", true, [&](RewardChainState& s) { s.estimates = {timeout}; }, true,
       fmt::format(zh::claimDone, 2, "3.0000", "{tx}"), "claim epochs=[10 11]", 450'000},
      {"the withdrawal without an estimate", false, [&](RewardChainState& s) { s.estimates = {timeout}; },
       true, fmt::format(zh::withdrawDone, "2.5000", "{addr}", "{tx}"), "withdraw amount=2500000000000000000",
       120'000},
      {"the ledger reads before and after the claim fail", true,
       [](RewardChainState& s) { s.balancesFail = true; }, true,
       fmt::format(zh::claimDone, 2, "0.0000", "{tx}"), "claim epochs=[10 11]", 260'000},
      {"the ledger read before the claim fails", true,
       [](RewardChainState& s) {
         s.credited = mpz_class("5000000000000000000");
         s.creditedFailsBeforeSend = true;
       },
       true, fmt::format(zh::claimDone, 2, "0.0000", "{tx}"), "claim epochs=[10 11]", 260'000},
      {"the ledger read after the claim fails", true,
       [](RewardChainState& s) {
         s.credited = mpz_class("5000000000000000000");
         s.creditedFailsAfterSend = true;
       },
       true, fmt::format(zh::claimDone, 2, "0.0000", "{tx}"), "claim epochs=[10 11]", 260'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewardNode node;
    RewardRig rig{"rewards-errors",
                  {node.url()},
                  rewardChain(),
                  testData("ethereum-vectors.json").at("eip155").at("privateKey")};
    node.change([&](RewardChainState& s) {
      s.work = {{10, 1}, {11, 1}};
      s.time = claimableAt(11, 60);
      s.progress = mpz_class("2500000000000000000");
      c.chain(s);
    });
    auto r = c.claim ? doClaim(rig.env) : doWithdraw(rig.env);
    const auto records = rig.records();
    std::string tx;
    if (!records.empty()) tx = records.back().substr(records.back().find("tx=") + 3, 66);
    std::string message = c.message;
    if (auto at = message.find("{tx}"); at != std::string::npos) message.replace(at, 4, tx);
    if (auto at = message.find("{addr}"); at != std::string::npos)
      message.replace(at, 6, rig.wallet.address.checksummed());
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().text);
    EXPECT_EQ(r ? *r : r.error().text, message);
    if (!r) {
      EXPECT_EQ(r.error().kind, c.kind) << r.error().kind.message();
    }
    EXPECT_EQ(sentGasLimits(node.node()),
              c.record.empty() ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{c.gasLimit});
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0], c.record + " tx=" + tx + (c.ok ? " status=1" : " status=0") + " gas=120000");
    }
    EXPECT_FALSE(rig.rewards.rewardTxBusy());
  }
}

// Every kind of a claim or withdrawal that failed reads as its domain and name, in the enum's order.
TEST(ErrorKind, TheRewardsKindsReadAsTheirNames) {
  cairn::testing::expectKindNames({
      {RewardFailure::busy, "reward.busy"},
      {RewardFailure::nothingToClaim, "reward.nothingToClaim"},
      {RewardFailure::nothingToWithdraw, "reward.nothingToWithdraw"},
      {RewardFailure::wouldRevert, "reward.wouldRevert"},
      {RewardFailure::reverted, "reward.reverted"},
  });
}

}  // namespace
