// Epoch opening against a fake chain whose clock is in epoch 7 while the contract's last opened
// epoch is 5, with a clock and a sender of the test's own.

#include "mining/epoch_open.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/messages_zh.hpp"
#include "chain/rpc_errors.hpp"
#include "fast_clock.hpp"
#include "job_chain.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

// Fixture that wires a real EpochOpener to a scripted chain, a settable clock and a sender that
// records requests instead of broadcasting them. Member order matters: each member is built from
// those above it, so opener comes after everything it is given. The sender captures this, so a rig
// must stay where it was constructed.
struct OpenRig {
  FakeChain chain;
  // The comma operator runs openIn on the chain first, then hands the node the chain's script.
  ScriptedNode node{(openIn(chain, {}), chain.script())};
  TestRoom room{"open"};
  RpcClient rpc{endpointsConfig({node.url()})};
  ChainParams params = connected(false);
  GasState gas;
  MiningState mining;
  // Local time runs 4790 s ahead of the chain's 1700025210. With genesis at 1700000000 and 3600 s
  // epochs it falls in epoch 8, so a result naming epoch 7 must come from chain time.
  FastClock clock{std::chrono::system_clock::from_time_t(1700030000)};
  // Sends are refused unless a test replaces this; it is looked up at each send, so it can be
  // changed after the opener is built.
  std::function<Result<Receipt>()> answer = [] { return fail("节点拒绝", NodeRefusal::other); };
  std::vector<Bytes> sent;
  EpochOpener opener{rpc,
                     params,
                     gas,
                     mining,
                     room.log,
                     [this](const TxRequest& request) {
                       EXPECT_EQ(request.from, walletLoaded);
                       EXPECT_EQ(request.to, miningAddr);
                       EXPECT_EQ(request.gasLimit, 200'000u);
                       // 60 s from when the lane takes it.
                       EXPECT_EQ(request.deadline.from(clock.now()), clock.now() + 60s);
                       // Recorded before the answer, so refused sends are counted too.
                       sent.push_back(request.data);
                       return answer();
                     },
                     clock};
  // The time is the end of epoch 5, six epochs of 3600 s after genesis.
  Job job{5, {}, 1700000000 + 6 * 3600, walletLoaded};

  OpenRig() {
    // Chain time 7 epochs and 10 seconds after genesis.
    chain.setBlock("latest", {{"number", "0x3e8"}, {"timestamp", "0x6554537a"}});
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
  // Counts contract reads only; fetching the latest block is not an eth_call.
  std::size_t reads() { return node.count("eth_call"); }
};

const std::string announce = fmt::format(zh::epochOpening, 7);

TEST(MaybeOpenEpoch, FailuresBackOffFromFiveSecondsToTwoMinutesForty) {
  OpenRig rig;
  // The wait doubles from 5 s and stays at 160 s from the sixth failure on.
  const char* waits[] = {"5s", "10s", "20s", "40s", "1m20s", "2m40s", "2m40s", "2m40s"};
  for (const char* wait : waits) {
    rig.opener.maybeOpenEpoch(rig.job);
    EXPECT_EQ(rig.logs(),
              (std::vector<std::string>{announce, fmt::format(zh::epochOpenFailed, 7, "节点拒绝", wait)}));
    // Nothing happens before the retry time, not even a read.
    auto sends = rig.sent.size();
    auto reads = rig.reads();
    rig.clock.set(rig.opener.openRetryAt - 1s);
    rig.opener.maybeOpenEpoch(rig.job);
    EXPECT_EQ(rig.sent.size(), sends);
    EXPECT_EQ(rig.reads(), reads);
    // Exactly at the retry time the next round must send again, so the bound is inclusive.
    rig.clock.set(rig.opener.openRetryAt);
  }
  EXPECT_EQ(rig.sent.size(), std::size(waits));
  EXPECT_EQ(rig.sent[0], calldata("openEpoch()"));
  // The skew is the chain's clock less the local one, refreshed by every call.
  rig.clock.set(std::chrono::system_clock::from_time_t(1700030000));
  // The clock is back before openRetryAt, so this call sends nothing and still refreshes the skew,
  // here to -4790.
  rig.opener.maybeOpenEpoch(rig.job);
  EXPECT_EQ(rig.mining.clockSkew(), 1700025210 - 1700030000);
}

TEST(MaybeOpenEpoch, OpensOnceAndRecordsIt) {
  OpenRig rig;
  // Starts above zero so that the reset on success shows.
  rig.opener.openFailures = 3;
  rig.answer = [] { return Receipt{"0xabc", 1, 45000, 9}; };
  rig.opener.maybeOpenEpoch(rig.job);
  // The chain still reports epoch 5 as last opened, so only the opener's own record stops a second
  // send.
  rig.opener.maybeOpenEpoch(rig.job);
  EXPECT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.opener.openFailures, 0);
  EXPECT_EQ(rig.logs(), (std::vector<std::string>{announce, fmt::format(zh::epochOpened, 7, "0xabc")}));
  std::ifstream in(rig.room.file("cairnrig-log.txt"));
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.ends_with(" openEpoch epoch=7 tx=0xabc gas=45000")) << line;
}

TEST(MaybeOpenEpoch, ARivalsOpeningIsNoFailure) {
  OpenRig rig;
  rig.opener.openFailures = 2;
  // Our transaction reverts because the rival's came first.
  rig.answer = [&] {
    // Changed during the send: the opener sees epoch 7 unopened beforehand and opened once its
    // receipt comes back with status 0.
    rig.chain.answer("lastOpenedEpoch()", result(wordResult(u64(7))));
    return Receipt{"0xdef", 0, 30000, 9};
  };
  rig.opener.maybeOpenEpoch(rig.job);
  EXPECT_EQ(rig.logs(), std::vector<std::string>{announce});
  EXPECT_EQ(rig.opener.openSettledEpoch, 7u);
  // A lost race neither adds to the failure count nor clears it.
  EXPECT_EQ(rig.opener.openFailures, 2);
}

TEST(MaybeOpenEpoch, AJobOfAWalletSwitchedAwayIsNoFailure) {
  OpenRig rig;
  rig.answer = [] { return fail(std::string(zh::walletSwitchedUnsent), LaneRefusal::walletChanged); };
  rig.opener.maybeOpenEpoch(rig.job);
  EXPECT_EQ(rig.logs(), std::vector<std::string>{announce});
  EXPECT_EQ(rig.opener.openFailures, 0);
  // No retry time is set, so the next call is not held back.
  EXPECT_EQ(rig.opener.openRetryAt, std::chrono::system_clock::time_point{});
}

TEST(MaybeOpenEpoch, DoesNothingWhenNotBehindPausedOrAlreadyOpened) {
  struct Case {
    const char* name;
    std::uint64_t jobEpoch;
    GasPauses paused;
    std::uint64_t lastOpened;
    std::size_t reads;  // eth_calls made
  };
  // The first three cases must stop before any contract read; only the last has to ask the
  // contract.
  const Case cases[] = {
      {"job in the current epoch", 7, {}, 5, 0},
      {"paused", 5, {.balance = true}, 5, 0},
      {"paused for the gas price", 5, {.price = true}, 5, 0},
      {"someone opened it", 5, {}, 7, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRig rig;
    rig.chain.answer("lastOpenedEpoch()", result(wordResult(u64(c.lastOpened))));
    rig.gas.record(0, 1, c.paused.balance, c.paused.price);
    rig.job.epoch = c.jobEpoch;
    rig.opener.maybeOpenEpoch(rig.job);
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_TRUE(rig.logs().empty());
    EXPECT_EQ(rig.reads(), c.reads);
  }
}

TEST(MaybeOpenEpoch, ChainTimeBeforeGenesisComputesNoEpoch) {
  OpenRig rig;
  // 0x6553f0ff is 1699999999, one second before genesis.
  rig.chain.setBlock("latest", {{"number", "0x3e8"}, {"timestamp", "0x6553f0ff"}});
  rig.opener.maybeOpenEpoch(rig.job);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.reads(), 0u);
  // The skew keeps its initial 0 instead of becoming -30001.
  EXPECT_EQ(rig.mining.clockSkew(), 0);
}

}  // namespace
