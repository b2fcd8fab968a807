// fetchJob and lastOpenedLatest against a fake chain: one block for all reads,
// the confirmation once per epoch and wallet, and the mismatch.

#include <gtest/gtest.h>

#include <functional>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "case_name.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/views.hpp"
#include "job_chain.hpp"
#include "mining/job.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// Checks how a mining job is put together from contract reads and when its header is compared with
// the contract's. fetchJob asks whether mining has started, then for the last opened epoch and its
// state, and finally has the contract compute the job header, which must equal the one computed
// locally. A match is remembered in the mining state for that epoch and wallet, so later fetches
// skip the comparison. The tests replace single answers of the fake chain and look at the result
// and at the calls it received. lastOpenedLatest is checked separately.
TEST(FetchJob, ReadsTheJobAtOneBlock) {
  EpochScript e;
  ServedChain served(e);
  auto& chain = served.chain;

  auto job = fetchJob(served.env, walletLoaded);
  ASSERT_TRUE(job) << job.error().text;
  // Two layers: the outer result says that no read failed, the inner optional that there is a job.
  ASSERT_TRUE(*job);
  EXPECT_EQ((*job)->epoch, 5u);
  // Epoch 5 ends where epoch 6 begins, at genesis + (5 + 1) * 3600 = 1700021600.
  EXPECT_EQ((*job)->end, 1700000000u + 6 * 3600);
  EXPECT_EQ((*job)->wallet, walletLoaded);
  EXPECT_EQ((*job)->state.challenge, e.challenge);
  EXPECT_EQ(*(*job)->state.minDiff, e.minDiff);
  EXPECT_EQ((*job)->state.submissions, 2u);
  EXPECT_EQ(*(*job)->state.reward, e.reward);
  EXPECT_TRUE(served.mining.jobConfirmed(5, walletLoaded));

  auto calls = chain.callsSeen();
  std::vector<std::string> order;
  for (const auto& c : calls) {
    order.push_back(c.signature);
    EXPECT_EQ(c.block, "0x3d9") << c.signature;  // the finalized block of the fake chain
  }
  // The order follows from the data: the epoch selects the state, and the state's challenge and
  // difficulty go into the local header that the last answer is compared with.
  EXPECT_EQ(order, (std::vector<std::string>{"started()", "lastOpenedEpoch()", "epochState(uint256)",
                                             "jobHeader(uint256,address,uint16,uint256)"}));
}

TEST(FetchJob, LatestTagWhenNotFinalized) {
  ServedChain served({}, false);
  auto& chain = served.chain;
  ASSERT_TRUE(fetchJob(served.env, walletLoaded));
  for (const auto& c : chain.callsSeen()) EXPECT_EQ(c.block, "latest");
  // The tag goes straight into the calls, so no block has to be looked up first.
  EXPECT_EQ(served.node.count("eth_getBlockByNumber"), 0u);
}

TEST(FetchJob, NotStartedIsNoJobAndNoError) {
  // An empty answer, a single byte and a full zero word all count as not started; "0x01" is not
  // taken for true, since it is not a whole 32-byte word.
  for (const char* started :
       {"0x", "0x01", "0x0000000000000000000000000000000000000000000000000000000000000000"}) {
    ServedChain served;
    auto& chain = served.chain;
    chain.answer("started()", result(started));
    auto job = fetchJob(served.env, walletLoaded);
    ASSERT_TRUE(job) << started;
    EXPECT_FALSE(*job) << started;
    // Only started() was asked: the reads after it are skipped.
    EXPECT_EQ(chain.callsSeen().size(), 1u);
  }
}

TEST(FetchJob, ConfirmsOncePerEpochAndWallet) {
  ServedChain served;
  auto& chain = served.chain;
  // Counts over the whole test, so the expected totals grow: 1 after two fetches of epoch 5, 2
  // after two of epoch 6, 3 after the wallet change.
  auto confirmations = [&] {
    std::size_t n = 0;
    for (const auto& c : chain.callsSeen()) n += c.signature.starts_with("jobHeader");
    return n;
  };

  ASSERT_TRUE(fetchJob(served.env, walletLoaded));
  ASSERT_TRUE(fetchJob(served.env, walletLoaded));
  EXPECT_EQ(confirmations(), 1u);

  EpochScript next;
  next.epoch = 6;
  openIn(chain, next);
  ASSERT_TRUE(fetchJob(served.env, walletLoaded));
  ASSERT_TRUE(fetchJob(served.env, walletLoaded));
  EXPECT_EQ(confirmations(), 2u);

  // A wallet change resets the confirmed epoch: the same epoch is confirmed again.
  served.session.switchWallet(otherLoaded);
  // The chain must now answer with the other wallet's header, or the repeated confirmation would
  // end in a mismatch.
  openIn(chain, next, otherWallet);
  auto job = fetchJob(served.env, otherLoaded);
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ((*job)->wallet, otherLoaded);
  EXPECT_EQ(confirmations(), 3u);
}

// One wrong answer to the header call, built from the correct header so that a case can differ
// from it in a single detail.
struct MismatchCase {
  const char* name;
  std::function<std::string(const Hash32& ours)> answer;
};

class Mismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(Mismatch, StopsWithTheMismatchError) {
  EpochScript e;
  ServedChain served(e);
  auto& chain = served.chain;
  // Computed from the same script that the chain serves, so it is the header fetchJob expects.
  Hash32 ours = jobHeader(56, miningAddr, e.epoch, wallet, 0, e.minDiff, e.challenge);
  chain.answer("jobHeader(uint256,address,uint16,uint256)", result(GetParam().answer(ours)));

  auto job = fetchJob(served.env, walletLoaded);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().text, zh::jobHeaderMismatch);
  EXPECT_EQ(job.error().kind, JobFailure::headerMismatch);
  // A mismatch must not be remembered as confirmed, or the next fetch would skip the comparison
  // and hand out the job.
  EXPECT_FALSE(served.mining.jobConfirmed(e.epoch, walletLoaded));
}

// The longer and two-word answers begin with the correct 32 bytes, and the shorter one is their
// first 31 ("0x" and 62 digits), so comparing only a common prefix would let them through.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mismatch,
    ::testing::Values(MismatchCase{"other_bytes",
                                   [](const Hash32& h) {
                                     auto x = h;
                                     // Flips one bit of the last byte; the length stays right.
                                     x[31] ^= 1;
                                     return wordResult(x);
                                   }},
                      MismatchCase{"longer", [](const Hash32& h) { return wordResult(h) + "00"; }},
                      MismatchCase{"two_words", [](const Hash32& h) { return wordResult(h) + toHex(h); }},
                      MismatchCase{"shorter", [](const Hash32& h) { return wordResult(h).substr(0, 64); }},
                      MismatchCase{"empty", [](const Hash32&) { return std::string("0x"); }},
                      MismatchCase{"other_wallet",
                                   [](const Hash32&) {
                                     // A well-formed header of the same epoch, wrong only in its
                                     // wallet.
                                     EpochScript e;
                                     return wordResult(jobHeader(56, miningAddr, e.epoch, otherWallet, 0,
                                                                 e.minDiff, e.challenge));
                                   }}),
    CaseName());

TEST(FetchJob, ReadErrorsComeBack) {
  ServedChain served;
  auto& chain = served.chain;
  // Fails midway, after the first two reads have succeeded and before any header is compared.
  chain.answer("epochState(uint256)", rpcError(3, "execution reverted"));
  auto job = fetchJob(served.env, walletLoaded);
  ASSERT_FALSE(job);
  EXPECT_TRUE(isRevert(job.error()));
  // The caller can tell a failed read from a contract that disagrees about the header.
  EXPECT_NE(job.error().kind, JobFailure::headerMismatch);
}

TEST(LastOpenedLatest, ReadsAtTheLatestBlock) {
  EpochScript e;
  e.epoch = 42;
  ServedChain served(e);
  auto& chain = served.chain;
  // Takes only the client, without the job environment, and reads at the latest block although
  // this chain also serves a finalized one.
  auto opened = lastOpenedLatest(served.rpc);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->epoch, 42u);
  EXPECT_TRUE(opened->started);
  for (const auto& c : chain.callsSeen()) EXPECT_EQ(c.block, "latest");

  // An empty answer is reported as not started, not as an error.
  chain.answer("started()", result("0x"));
  opened = lastOpenedLatest(served.rpc);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->started);
}

}  // namespace
