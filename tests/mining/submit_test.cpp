// The submitter's decisions for one solution against a fake chain, with a sender of the test's
// own: what is dropped, counted, sent, logged and recorded.

#include "mining/submit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/rpc_errors.hpp"
#include "fast_clock.hpp"
#include "job_chain.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// The fake chain's latest block is at 1700000000 (0x6553f100).
constexpr std::uint64_t chainNow = 1700000000;
// The window cases below hang on this value: with the 6 seconds taken off, a solution can be sent
// until End + 594, so a job whose End lies 594 seconds back has no time left and one at 593 has a
// single second.
constexpr std::uint64_t grace = 600;

struct SubmitRig {
  FakeChain chain;
  ScriptedNode node{chain.script()};
  TestRoom room{"submit"};
  std::unique_ptr<Program> program =
      makeProgram({.files = room.files, .log = room.log, .rpc = endpointsConfig({node.url()})});
  RpcClient& rpc = program->rpc;
  ChainParams& params = program->chain;
  Session& session = program->session;
  SettingsStore& settings = program->settings;
  MiningState& mining = program->mining;
  std::vector<Bytes> sent;
  std::vector<std::chrono::system_clock::time_point> deadlines;
  Result<Receipt> answer = Receipt{"0xfeed", 1, 987654, 12};
  std::vector<std::uint64_t> proofs;
  std::function<void(const Reorged&)> onReorg;  ///< the last request's
  /// The local clock, years away from the machine's: the window must be read on it alone.
  FastClock clock{std::chrono::system_clock::from_time_t(1'900'000'000)};
  /// The submitter's view of the program, with the test's own lane and proof listener.
  SubmitEnv env{rpc,
                params,
                session,
                settings,
                room.log,
                mining,
                [this](const TxRequest& request) -> Result<Receipt> {
                  EXPECT_EQ(request.from, walletLoaded);
                  EXPECT_EQ(request.to, miningAddr);
                  EXPECT_EQ(request.gasLimit, 1'400'000u);
                  sent.push_back(request.data);
                  onReorg = request.onReorg;
                  // A proof's window is fixed: the lane's moment of taking it does not move it.
                  deadlines.push_back(request.deadline.from({}));
                  return answer;
                },
                [this](std::uint64_t epoch, const WalletId& w) {
                  EXPECT_EQ(w, walletLoaded);
                  proofs.push_back(epoch);
                },
                clock};

  SubmitRig() {
    program->bindChain(connected(false));
    params.submissionGrace = grace;
    session.switchWallet(walletLoaded);
    room.takeLogs();
  }
  std::shared_ptr<const Job> job(std::uint64_t end, const WalletId& forWallet = walletLoaded) {
    return std::make_shared<const Job>(Job{5, {}, end, forWallet});
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
  std::vector<std::string> records() {
    std::ifstream in(room.file("cairnrig-log.txt"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
};

// An error without arguments is encoded as its four-byte selector alone, so this is the complete
// revert data. The pre-check case expects the log to name the error again.
const std::string dupRevert = "0x" + toHex(selector("DuplicateSolution()"));

struct OneCase {
  const char* name;
  WalletId ben;                  // the wallet the job was made for
  // Negative once End has passed; the grace can still keep the window open.
  std::int64_t endAfterNow;      // the job's End minus chain time
  NodeReply precheck;            // the node's answer to the read-only submit
  Result<Receipt> sendAnswer;    // what the sender returns
  // In the order accepted, rejected, stale: {0, 0, 1} is a solution that came too late.
  SubmitCounts want;             // counters afterwards
  // Calls to the sender, not transactions mined: a refusal by the lane still makes this 1.
  std::size_t sends;             // transactions attempted
  std::vector<std::string> log;  // log lines
  std::vector<std::string> record;
};

TEST(HandleSolution, DecidesEachSolutionOnce) {
  const std::string okRecord = "submit epoch=5 nonce=77 diff=1234 tx=0xfeed status=1 gas=987654";
  const OneCase cases[] = {
      {"wallet changed", otherLoaded, 1000, result("0x"), Receipt{}, {}, 0, {}, {}},
      // The same address under an earlier key switch is another wallet too.
      {"wallet loaded again", WalletId{wallet, 0}, 1000, result("0x"), Receipt{}, {}, 0, {}, {}},
      {"window closed",
       walletLoaded,
       -594,
       result("0x"),
       Receipt{},
       {0, 0, 1},
       0,
       {fmt::format(zh::windowClosedDropped, 5)},
       {}},
      {"pre-check reverts",
       walletLoaded,
       1000,
       rpcError(3, "execution reverted", dupRevert),
       Receipt{},
       {0, 1, 0},
       0,
       {fmt::format(zh::precheckRefused, "DuplicateSolution()")},
       {}},
      {"pre-check unreachable",
       walletLoaded,
       -593,
       raw(502, "bad gateway"),
       Receipt{"0xfeed", 1, 987654, 12},
       {1, 0, 0},
       1,
       {fmt::format(zh::proofMined, 5, 1234, 987654, "0xfeed")},
       {okRecord}},
      // The lane refuses unsent: the window closed while the proof waited for its turn, or the
      // wallet was switched meanwhile.
      {"window closed while queued",
       walletLoaded,
       1000,
       result("0x"),
       fail(std::string(zh::windowClosedUnsent), LaneRefusal::windowClosed),
       {0, 0, 1},
       1,
       {fmt::format(zh::windowClosedWhileQueued, 5)},
       {}},
      {"wallet switched while queued",
       walletLoaded,
       1000,
       result("0x"),
       fail(std::string(zh::walletSwitchedUnsent), LaneRefusal::walletChanged),
       {},
       1,
       {},
       {}},
      // Refused unsigned for the price: no gas spent, nothing to record, and no count.
      {"gas price above the ceiling",
       walletLoaded,
       1000,
       result("0x"),
       fail(fmt::format(zh::gasPriceAboveCeiling, "5000.00", "10.00"), LaneRefusal::gasPriceHigh),
       {},
       1,
       {fmt::format(zh::submitFailed, fmt::format(zh::gasPriceAboveCeiling, "5000.00", "10.00"))},
       {}},
      {"send fails",
       walletLoaded,
       1000,
       result("0x"),
       fail("余额不足", NodeRefusal::insufficientFunds),
       {0, 1, 0},
       1,
       {fmt::format(zh::submitFailed, "余额不足")},
       {"submit-error epoch=5 nonce=77 diff=1234 err=余额不足"}},
      {"reverted",
       walletLoaded,
       1000,
       result("0x"),
       Receipt{"0xbad", 0, 50000, 12},
       {0, 1, 0},
       1,
       {fmt::format(zh::proofReverted, "0xbad")},
       {"submit epoch=5 nonce=77 diff=1234 tx=0xbad status=0 gas=50000"}},
      {"accepted",
       walletLoaded,
       1000,
       result("0x"),
       Receipt{"0xfeed", 1, 987654, 12},
       {1, 0, 0},
       1,
       {fmt::format(zh::proofMined, 5, 1234, 987654, "0xfeed")},
       {okRecord}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubmitRig rig;
    rig.chain.answer("submit(uint256,address,uint16,uint64,uint256)", c.precheck);
    rig.answer = c.sendAnswer;
    const auto end = static_cast<std::uint64_t>(static_cast<std::int64_t>(chainNow) + c.endAfterNow);
    handleSolution(rig.env, rig.job(end, c.ben), 77, 1234, 3);

    // The outcome is the finding card's as well as the total's, and no other card's.
    for (auto [counts, want] : {std::pair{rig.mining.counts(), c.want},
                                {rig.mining.cardCounts(3), c.want},
                                {rig.mining.cardCounts(0), SubmitCounts{}}}) {
      EXPECT_EQ(counts.accepted, want.accepted);
      EXPECT_EQ(counts.rejected, want.rejected);
      EXPECT_EQ(counts.stale, want.stale);
    }
    ASSERT_EQ(rig.sent.size(), c.sends);
    EXPECT_EQ(rig.logs(), c.log);
    EXPECT_EQ(rig.records(), c.record);
    bool success = c.want.accepted == 1;
    EXPECT_EQ(rig.mining.submittedIn(5), success ? 1 : 0);
    EXPECT_EQ(rig.proofs, success ? std::vector<std::uint64_t>{5} : std::vector<std::uint64_t>{});
    EXPECT_EQ(rig.mining.avgGas(), success ? "987654" : "");
    if (c.sends == 0) continue;
    EXPECT_EQ(rig.sent[0], submitData(5, wallet, 77, mpz_class(1234)));
    // The deadline is the window's close: End + grace - 6 - chain time, from the moment of sending
    // on the clock the lane checks it on.
    auto window = std::chrono::seconds(c.endAfterNow + static_cast<std::int64_t>(grace) - 6);
    EXPECT_EQ(rig.deadlines[0], rig.clock.now() + window);
  }
}

// A mined proof that a reorganisation took away is taken back from the counts and the epoch's cap,
// logged, and booked again as what sending it again came to.
TEST(HandleSolution, AProofTakenAwayByAReorganisationIsCountedAgainOnlyIfMinedAgain) {
  const Receipt again{"0xbeef", 1, 990000, 14};
  struct Case {
    const char* name;
    Receipt lost;
    std::optional<Result<Receipt>> again;
    SubmitCounts want;
    std::int64_t inEpoch;
    std::vector<std::string> log;  ///< after the first proof's line
    std::vector<std::string> record;
  } cases[] = {
      {"sent again and mined",
       Receipt{"0xfeed", 1, 987654, 12},
       Result<Receipt>(again),
       {1, 0, 0, 1},
       1,
       {fmt::format(zh::proofRemoved, 5, "0xfeed"), fmt::format(zh::proofMined, 5, 1234, 990000, "0xbeef")},
       {"submit epoch=5 nonce=77 diff=1234 tx=0xbeef status=1 gas=990000"}},
      {"its window closed",
       Receipt{"0xfeed", 1, 987654, 12},
       std::nullopt,
       {0, 0, 1, 1},
       0,
       {fmt::format(zh::proofRemoved, 5, "0xfeed"), fmt::format(zh::removedProofTooLate, 5)},
       {}},
      {"sent again and failed",
       Receipt{"0xfeed", 1, 987654, 12},
       Result<Receipt>(fail("boom", NodeRefusal::other)),
       {0, 1, 0, 1},
       0,
       {fmt::format(zh::proofRemoved, 5, "0xfeed"), fmt::format(zh::submitFailed, "boom")},
       {"submit-error epoch=5 nonce=77 diff=1234 err=boom"}},
      // A reverted proof was counted rejected, and stays so.
      {"a reverted one", Receipt{"0xfeed", 0, 987654, 12}, std::nullopt, {1, 0, 0, 0}, 1, {}, {}},
  };
  for (const auto& c : cases) {
    SubmitRig rig;
    rig.chain.answer("submit(uint256,address,uint16,uint64,uint256)", result("0x"));
    handleSolution(rig.env, rig.job(chainNow + 1000), 77, 1234, 1);
    ASSERT_TRUE(rig.onReorg) << c.name;
    rig.logs();
    const auto before = rig.records();
    rig.onReorg(Reorged{c.lost, c.again});
    // Taken back from, and booked again to, the card that found it.
    for (const SubmitCounts& got : {rig.mining.counts(), rig.mining.cardCounts(1)}) {
      EXPECT_EQ(got.accepted, c.want.accepted) << c.name;
      EXPECT_EQ(got.rejected, c.want.rejected) << c.name;
      EXPECT_EQ(got.stale, c.want.stale) << c.name;
      EXPECT_EQ(got.removed, c.want.removed) << c.name;
    }
    EXPECT_EQ(rig.mining.submittedIn(5), c.inEpoch) << c.name;
    EXPECT_EQ(rig.logs(), c.log) << c.name;
    const auto after = rig.records();
    EXPECT_EQ(
        std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
        c.record)
        << c.name;
  }
}

TEST(HandleSolution, TheCapDropsWithOneMessagePerEpoch) {
  SubmitRig rig;
  rig.chain.answer("submit(uint256,address,uint16,uint64,uint256)", result("0x"));
  rig.settings.apply({.proofsPerEpoch = 2, .duty = 100, .autoClaim = true, .claimEveryH = 6});
  for (std::uint64_t i = 0; i < 10; ++i) rig.mining.countMined(5, walletLoaded, 0, true, 100 + i);
  rig.logs();
  handleSolution(rig.env, rig.job(chainNow + 1000), 1, 1234, 0);
  handleSolution(rig.env, rig.job(chainNow + 1000), 2, 1234, 0);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.logs(), std::vector<std::string>{fmt::format(zh::epochCapReached, 5, 10, 2)});
  auto counts = rig.mining.counts();
  EXPECT_EQ(counts.accepted, 10);
  EXPECT_EQ(counts.rejected + counts.stale, 0);
  // The average of 100..109, rounded down.
  EXPECT_EQ(rig.mining.avgGas(), "104");

  // Raising the proofs per epoch lifts the cap at once.
  rig.settings.apply({.proofsPerEpoch = 4, .duty = 100, .autoClaim = true, .claimEveryH = 6});
  handleSolution(rig.env, rig.job(chainNow + 1000), 3, 1234, 0);
  EXPECT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.mining.submittedIn(5), 11);
}

TEST(HandleSolution, BlockTimeFallsBackToLocalTimeAndSkew) {
  SubmitRig rig;
  EXPECT_EQ(blockTime(rig.rpc, rig.mining, systemClock()), chainNow);
  const std::int64_t skew = rig.mining.clockSkew();
  rig.chain.setBlock("latest", nullptr);
  auto local =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::uint64_t t = blockTime(rig.rpc, rig.mining, systemClock());
  EXPECT_GE(t, static_cast<std::uint64_t>(local + skew));
  EXPECT_LE(t, static_cast<std::uint64_t>(local + skew + 5));
  EXPECT_EQ(rig.mining.clockSkew(), skew);
}

TEST(HandleSolution, BlockTimeReadsTheLocalClockAfterAFailedRead) {
  auto localNow = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::atomic<std::int64_t> answered{0};
  // A slow failure: the answer leaves in a later second than the one the request came in.
  ScriptedNode node([&](const std::string&, const nlohmann::json&) {
    const auto came = localNow();
    while (localNow() == came) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answered = localNow();
    return rpcError(-32000, "upstream timeout");
  });
  RpcClient rpc{endpointsConfig({node.url()})};
  MiningState mining;
  mining.setClockSkew(7);
  const std::uint64_t t = blockTime(rpc, mining, systemClock());  // before the answer's time is read
  EXPECT_GE(t, static_cast<std::uint64_t>(answered.load() + 7));
  EXPECT_EQ(mining.clockSkew(), 7);
}

TEST(HandleSolution, AWalletSwitchEmptiesTheProofsPerEpoch) {
  SubmitRig rig;
  rig.mining.countMined(5, walletLoaded, 0, true, 1);
  rig.session.switchWallet(otherLoaded);
  EXPECT_EQ(rig.mining.submittedIn(5), 0);
  rig.mining.countMined(5, walletLoaded, 0, true, 1);  // a proof of the old wallet that lands late
  EXPECT_EQ(rig.mining.submittedIn(5), 0);
  EXPECT_EQ(rig.mining.counts().accepted, 2);
}

}  // namespace
