// Against the real local chain (devnet/up): the binding check, the job and its confirmation
// by the contract, and the program's own connection line.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "app/session.hpp"
#include "base/bytes.hpp"
#include "chain/binding.hpp"
#include "chain/contracts.hpp"
#include "chain/rpc_setup.hpp"
#include "chain/views.hpp"
#include "chain_room.hpp"
#include "devnet_chain.hpp"
#include "mining/job_loop.hpp"
#include "program_run.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// Runs the parameter reads, the job loop and the built program against a live local chain. One
// DevnetChain is created for the whole suite and shared through a static pointer, while each test
// gets its own ChainRoom and MiningState, since gtest builds a new fixture object per test. The
// tests load the parameters with loadChainInfo, hand them through env to fetchJob, and compare the
// outcome with the chain's setup values and the contract's own latest state.
class Devnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These values are repeated as literals in the tests below, so change them together. 500 basis
    // points is the 5.0 that the program's connection line shows.
    ours = new DevnetChain(18611,
                           "--epochLength 120 --submissionGrace 45 --tableSize 4096 --feeBps 500 "
                           "--minDifficultyFloor 777 --targetSubmissions 9");
    // The finalized block trails the head by two: move it past the start of mining.
    if (ours->url().empty()) return;
    ChainRoom setup(*ours);
    // Three blocks against a lag of two: if the head was h, it becomes h+3 and the finalized block
    // h+1.
    for (int i = 0; i < 3; ++i) (void)setup.rpc.rpc("evm_mine", nullptr);
  }
  static void TearDownTestSuite() {
    delete ours;
    ours = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(ours->url().empty()) << "devnet/up did not describe a chain";
    at_ = std::make_unique<ChainRoom>(*ours);
  }
  /// The job loop's view with these chain parameters and a wallet switched in.
  JobLoopEnv env(const ChainParams& params, const WalletId& wallet) {
    mining_.onWalletSwitch(wallet);
    return JobLoopEnv{at_->rpc, params, at_->session, at_->room.log, mining_};
  }
  static DevnetChain* ours;
  std::unique_ptr<ChainRoom> at_;
  MiningState mining_;
};
DevnetChain* Devnet::ours = nullptr;

TEST_F(Devnet, BindingReadsTheParameters) {
  auto ok = loadChainInfo(at_->rpc);
  ASSERT_TRUE(ok) << ok.error().text;
  const auto& p = ours->desc()["parameters"];
  EXPECT_EQ(ok->chainId, 56u);
  EXPECT_EQ(ok->genesis, p["genesis"].get<std::uint64_t>());
  EXPECT_EQ(ok->epochLength, 120u);
  EXPECT_EQ(ok->submissionGrace, 45u);
  EXPECT_EQ(ok->tableSize, 4096u);
  EXPECT_EQ(ok->minDifficultyFloor->get_str(), "777");
  EXPECT_EQ(ok->targetSubmissions, 9u);
  EXPECT_EQ(ok->feeBps, 500u);
}

TEST_F(Devnet, ContractConfirmsOurJobMessage) {
  auto params = loadChainInfo(at_->rpc);
  ASSERT_TRUE(params) << params.error().text;
  const WalletId wallet{Address::parse(ours->desc()["devAccount"].get<std::string>()).value(), 1};
  // The same wallet goes through both ways of choosing the block. The job's epoch is compared with
  // the latest one, so both blocks must lie in the same opened epoch.
  for (bool finalized : {true, false}) {
    params->useFinalized = finalized;
    JobLoopEnv view = env(*params, wallet);
    auto job = fetchJob(view, wallet);
    ASSERT_TRUE(job) << job.error().text;
    // A fetch can succeed without a job, so the result is checked once for an error and once for
    // being empty.
    ASSERT_TRUE(*job);
    auto opened = lastOpenedLatest(at_->rpc);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->started);
    EXPECT_EQ((*job)->epoch, opened->epoch);
    EXPECT_TRUE(mining_.jobConfirmed((*job)->epoch, wallet));
    // An epoch ends where the next one begins: with a length of 120, epoch 0 ends at genesis +
    // 120.
    EXPECT_EQ((*job)->end, ((*job)->epoch + 1) * params->epochLength + params->genesis);
    EXPECT_NE((*job)->state.challenge, Hash32{});
    EXPECT_GE(*(*job)->state.minDiff, 777);
  }

  // A changed wallet is confirmed again: the beneficiary is part of the message.
  const WalletId other{"0x70997970c51812dc3a010c7d01b50e0d17dc79c8"_address, 2};
  JobLoopEnv view = env(*params, other);
  auto job = fetchJob(view, other);
  ASSERT_TRUE(job) << job.error().text;
  ASSERT_TRUE(*job);
  EXPECT_EQ((*job)->wallet, other);
  EXPECT_TRUE(mining_.jobConfirmed((*job)->epoch, other));
  // The epoch is the same, so only the wallet tells the two confirmations apart.
  EXPECT_FALSE(mining_.jobConfirmed((*job)->epoch, wallet));
}

TEST_F(Devnet, ContractRefusesAWrongMessage) {
  auto params = loadChainInfo(at_->rpc);
  ASSERT_TRUE(params) << params.error().text;
  params->chainId = 57;  // our side of the message now names another chain
  const WalletId wallet{Address::parse(ours->desc()["devAccount"].get<std::string>()).value(), 1};
  JobLoopEnv view = env(*params, wallet);
  auto job = fetchJob(view, wallet);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().kind, JobFailure::headerMismatch) << job.error().text;
  auto opened = lastOpenedLatest(at_->rpc);
  ASSERT_TRUE(opened);
  // No job came back to take an epoch from, so it is read from the chain. A refused message must
  // not leave a confirmation behind.
  EXPECT_FALSE(mining_.jobConfirmed(opened->epoch, wallet));
}

TEST_F(Devnet, ProgramLogsTheConnection) {
  const std::string line = fmt::format(zh::chainConnected, miningAddr.checksummed(), 120, 45, 4096, 5.0);
  ProgramRun program(
      CAIRN_PROGRAM,
      {{"CAIRN_RPC", ours->url()}, {"CAIRN_BLOCK_TAG", "latest"}, {"CAIRN_DIR", freshDir("program")}});
  // Waits for the bare line, at most 60 seconds; its indent and line end are checked separately
  // below.
  std::string text = program.readUntil(line, std::chrono::seconds(60));
  EXPECT_NE(text.find(fmt::format("{}\n", fmt::format(zh::testModeEndpoint, ours->url()))), std::string::npos)
      << text;
  EXPECT_NE(text.find("  " + line + "\n"), std::string::npos) << text;
}

}  // namespace
