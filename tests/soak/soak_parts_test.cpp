// The soak driver's own rules: what counts as a whole record of cairnrig-log.txt, and how a
// rig's round of faults is dealt.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "file_checks.hpp"
#include "schedule.hpp"

using namespace cairn::soak;

namespace {

const std::string tx = "0x" + std::string(64, 'a');

TEST(WholeRecord, TakesEveryKindTheProgramWrites) {
  for (const std::string& line : std::vector<std::string>{
           "2026-12-16T00:20:41Z submit epoch=181 nonce=4960 diff=20000000 tx=" + tx + " status=1 gas=642479",
           "2026-12-16T08:20:41+08:00 submit-error epoch=1 nonce=2 diff=3 err=交易 0xab 3 分钟内没有上链",
           "2026-12-16T00:19:08-05:30 claim epochs=[30 31 32] tx=" + tx + " status=0 gas=287961",
           "2026-12-16T00:26:46Z withdraw amount=294000000000000000000 tx=" + tx + " status=1 gas=59292",
           "2026-12-16T00:20:03Z openEpoch epoch=181 tx=" + tx + " gas=134872",
           "2026-12-16T00:21:13Z reorg tx=" + tx + " nonce=4960 block=912",
       })
    EXPECT_TRUE(wholeRecord(line)) << line;
}

TEST(WholeRecord, RefusesACutOrForeignLine) {
  const std::string whole =
      "2026-12-16T00:20:41Z submit epoch=181 nonce=4960 diff=20000000 tx=" + tx + " status=1 gas=642479";
  // A cut inside the last number leaves a line that reads whole: the missing line break, or the
  // next record run into it, shows that cut.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{40}, whole.find(" gas=")})
    EXPECT_FALSE(wholeRecord(whole.substr(0, cut))) << cut;
  EXPECT_FALSE(wholeRecord(whole.substr(0, whole.size() - 1) + whole));
  EXPECT_FALSE(wholeRecord("2026-12-16T00:20:41Z mined epoch=181 tx=" + tx));
  EXPECT_FALSE(wholeRecord("2026-12-16T00:21:13Z reorg tx=" + tx + " nonce=4960"));
  EXPECT_FALSE(wholeRecord(whole + whole));
}

TEST(RigRound, DealsEveryProxyFaultOnceAndTheKillNeverAmongTheLastThree) {
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    std::mt19937_64 rng(seed);
    const auto round = rigRound(rng, Step::killAtRandom);
    ASSERT_EQ(round.size(), proxySteps.size() + 1);
    const auto kill = std::ranges::find(round, Step::killAtRandom);
    ASSERT_NE(kill, round.end());
    EXPECT_LE(kill - round.begin(), std::ssize(round) - 4) << seed;
    EXPECT_EQ(std::set(round.begin(), round.end()).size(), round.size());
  }
  std::mt19937_64 rng(1);
  const auto quiet = rigRound(rng, std::nullopt);
  EXPECT_TRUE(std::ranges::is_permutation(quiet, proxySteps));
}

TEST(RigRound, TheSeedRepeatsTheOrder) {
  std::mt19937_64 a(7), b(7);
  EXPECT_EQ(rigRound(a, Step::killInReceiptWait), rigRound(b, Step::killInReceiptWait));
  EXPECT_EQ(chainRound(a), chainRound(b));
}

}  // namespace
