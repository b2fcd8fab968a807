// Against the real local chain (devnet/up): the binding check, a foreign chain,
// a foreign contract set, the job and its confirmation by the contract, and the
// program's own connection line.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "chain/chain.hpp"
#include "mining/mining.hpp"
#include "platform/platform.hpp"
#include "program_run.hpp"
#include "scripted_node.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

const std::filesystem::path devnetDir = CAIRN_DEVNET_DIR;

/// One local chain from devnet/up, stopped again with devnet/down.
class localChain {
 public:
  localChain(int port, const std::string& options) : out_("out/chain-test-" + std::to_string(port) + ".json") {
    if (std::filesystem::exists(devnetDir / out_)) run("down --out " + out_);
    run("up --port " + std::to_string(port) + " --out " + out_ + " " + options + " > /dev/null");
    auto text = platform::readFile((devnetDir / out_).string());
    if (text) desc = nlohmann::json::parse(*text);
  }
  ~localChain() { run("down --out " + out_ + " > /dev/null"); }

  [[nodiscard]] std::string url() const { return desc.value("rpcUrl", ""); }
  nlohmann::json desc;

 private:
  static void run(const std::string& command) {
    std::string line = "cd '" + devnetDir.string() + "' && ./" + command;
    if (std::system(line.c_str()) != 0) ADD_FAILURE() << "failed: " << line;
  }
  std::string out_;
};

/// Points the transport at one chain in test mode, as CAIRN_RPC does.
void useChain(const localChain& chain) {
  baseDir = freshDir("devnet");
  setenv("CAIRN_RPC", chain.url().c_str(), 1);
  setupRPC();
  unsetenv("CAIRN_RPC");
}

std::string currentChainErr() {
  std::lock_guard lock(stateMu);
  return chainErr;
}

/// Runs chainInit on a task of its own and waits for a final verdict; it must never return.
void expectStopForGood(const std::string& message) {
  {
    std::lock_guard lock(stateMu);
    chainErr.clear();
  }
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([returned] {
    chainInit();
    *returned = true;
  }).detach();
  for (int i = 0; i < 1000 && currentChainErr().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(currentChainErr(), message);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(*returned);
}

class Devnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ours = new localChain(18611, "--epochLength 120 --submissionGrace 45 --tableSize 4096 --feeBps 500 "
                                 "--minDifficultyFloor 777 --targetSubmissions 9");
    // The finalized block trails the head by two: move it past the start of mining.
    useChain(*ours);
    for (int i = 0; i < 3; ++i) (void)rpc("evm_mine", nullptr);
  }
  static void TearDownTestSuite() {
    delete ours;
    ours = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(ours->url().empty()) << "devnet/up did not describe a chain";
    useChain(*ours);
  }
  static localChain* ours;
};
localChain* Devnet::ours = nullptr;

TEST_F(Devnet, BindingReadsTheParameters) {
  auto ok = loadChainInfo();
  ASSERT_TRUE(ok) << ok.error().text;
  const auto& p = ours->desc["parameters"];
  EXPECT_EQ(chainId, 56u);
  EXPECT_EQ(genesis, p["genesis"].get<std::uint64_t>());
  EXPECT_EQ(epochLength, 120u);
  EXPECT_EQ(submissionGrace, 45u);
  EXPECT_EQ(tableSize, 4096u);
  EXPECT_EQ(minDifficultyFloor->get_str(), "777");
  EXPECT_EQ(targetSubmissions, 9u);
  EXPECT_EQ(feeBps, 500u);
}

TEST_F(Devnet, ContractConfirmsOurJobMessage) {
  ASSERT_TRUE(loadChainInfo());
  for (bool finalized : {true, false}) {
    useFinalized = finalized;
    verifiedEpoch = ~std::uint64_t{0};
    auto job = fetchJob(ours->desc["devAccount"].get<std::string>());
    ASSERT_TRUE(job) << job.error().text;
    ASSERT_TRUE(*job);
    auto opened = lastOpenedLatest();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->Started);
    EXPECT_EQ((*job)->Epoch, opened->Epoch);
    EXPECT_EQ(verifiedEpoch.load(), (*job)->Epoch);
    EXPECT_EQ((*job)->End, ((*job)->Epoch + 1) * epochLength + genesis);
    EXPECT_NE((*job)->State.Challenge, Hash32{});
    EXPECT_GE(*(*job)->State.MinDiff, 777);
  }

  // A changed wallet is confirmed again: the beneficiary is part of the message.
  verifiedEpoch = ~std::uint64_t{0};
  const std::string other = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8";
  auto job = fetchJob(other);
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ((*job)->Ben, other);
  EXPECT_EQ(verifiedEpoch.load(), (*job)->Epoch);
}

TEST_F(Devnet, ContractRefusesAWrongMessage) {
  ASSERT_TRUE(loadChainInfo());
  verifiedEpoch = ~std::uint64_t{0};
  chainId = 57;  // our side of the message now names another chain
  auto job = fetchJob(ours->desc["devAccount"].get<std::string>());
  chainId = 56;
  ASSERT_FALSE(job);
  EXPECT_TRUE(isFatalJobErr(job.error())) << job.error().text;
  EXPECT_EQ(verifiedEpoch.load(), ~std::uint64_t{0});
}

TEST(DevnetForeign, OtherChainIdStopsForGood) {
  localChain testnet(18612, "--chainId 97");
  ASSERT_FALSE(testnet.url().empty());
  useChain(testnet);
  expectStopForGood("节点的链 ID 是 97，不是 BNB Smart Chain (56)");
}

TEST(DevnetForeign, OtherTokenStopsForGood) {
  localChain chain(18613, "");
  ASSERT_FALSE(chain.url().empty());
  useChain(chain);
  // The mining contract keeps its token address in storage slot 1 (after the operator).
  const std::string other = "0x" + std::string(24, '0') + "1111111111111111111111111111111111111111";
  ASSERT_TRUE(rpc("anvil_setStorageAt", nlohmann::json::array({miningAddr, "0x1", other})));
  auto token = callU(miningAddr, "token()");
  ASSERT_TRUE(token);
  ASSERT_EQ(token->get_str(16), "1111111111111111111111111111111111111111");
  expectStopForGood("合约地址校验失败（token/lots 不匹配），已停止");
}

TEST_F(Devnet, ProgramLogsTheConnection) {
  const std::string line = "已连接 BNB Chain：QuarryPit " + checksum(miningAddr) +
                           "，每轮 120 秒，宽限 45 秒，表大小 4096，挖矿手续费 5%";
  ProgramRun program(
      CAIRN_PROGRAM, {{"CAIRN_RPC", ours->url()}, {"CAIRN_BLOCK_TAG", "latest"}, {"CAIRN_DIR", freshDir("program")}});
  std::string text = program.readUntil(line, std::chrono::seconds(60));
  EXPECT_NE(text.find("⚠ 测试模式：使用 CAIRN_RPC=" + ours->url() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  " + line + "\n"), std::string::npos) << text;
}

}  // namespace
