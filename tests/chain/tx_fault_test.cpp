// The sender against the local chain through the fault-injecting proxy: whatever a
// node does to the requests of a claim, a withdrawal or a proof-like call, the chain
// ends up with at most one transaction per call, at the next nonce, and the call
// returns by its deadline. One chain for the suite (port 18770).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "app/constants.hpp"
#include "base/fmt_types.hpp"
#include "base/hex.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/tx_send.hpp"
#include "chain/views.hpp"
#include "fault_proxy.hpp"
#include "tx_test_support.hpp"

namespace cairn {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultProxy;

constexpr int chainPort = 18770;
constexpr std::uint64_t seededEpochs = 40;  // epochs 0-39 hold claimable work of the development account
// Short enough that a stall shows within a test, long enough for every honest answer.
constexpr HttpLimits shortLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};

Address addr() {
  return devAddress();
}

/// A fresh address per case, so that its balance shows exactly what the case moved.
Address recipient(std::size_t n) {
  return *wordAddr(u64(0xbee000 + n), 0);
}

class ThroughFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new testing::DevnetChain(chainPort, "");
    if (!chain_->started()) return;
    seeded_ = chain_->seed("0-" + std::to_string(seededEpochs - 1), true);
  }
  static void TearDownTestSuite() {
    delete chain_;
    chain_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(chain_->started()) << "devnet/up failed on port " << chainPort;
    ASSERT_TRUE(seeded_) << "devnet/seed failed";
  }

  std::uint64_t count(const char* tag) const {
    auto c = chain_->ask("eth_getTransactionCount", Json::array({addr().text(), tag}));
    EXPECT_TRUE(c.has_value());
    return c ? low64(*parseHexQuantity(c->get<std::string>())) : 0;
  }

  /// Sends straight to the chain (no faults), for the state the cases start from.
  void sendDirect(const Address& to, const Bytes& data) {
    dev_.use({chain_->url()});
    auto r = dev_.send(to, data, 2'000'000, 30s);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_EQ(r->status, 1u);
  }

  static testing::DevnetChain* chain_;
  static bool seeded_;
  DevSender dev_{"tx-fault"};
};

testing::DevnetChain* ThroughFaults::chain_ = nullptr;
bool ThroughFaults::seeded_ = false;

/// One call of the miner's kinds, with the chain's own proof that it took effect once.
struct Intent {
  const char* name;
  Address to;
  Bytes data;
  std::uint64_t gas;
  std::function<void()> tookEffectOnce;
};

struct FaultCase {
  const char* name;
  const char* method;
  Fault f;
  std::size_t times = 1;  ///< 0: every request of the method
};

TEST_F(ThroughFaults, EachFaultGivesAtMostOneTransactionPerCallAndNoGap) {
  // Credit for the withdrawals and tokens for the transfers, from epochs the cases do not claim.
  std::vector<std::uint64_t> setupEpochs{0, 1, 2, 3};
  sendDirect(miningAddr, claimManyData(setupEpochs, addr()));
  auto progress = lotsProgress(dev_.rpc(), addr());
  ASSERT_TRUE(progress.has_value() && *progress > 1000);
  OptBig half = mpz_class(*progress / 2);
  sendDirect(lotsAddr, withdrawData(half, addr()));

  const FaultCase faults[] = {
      {"connection dropped before the broadcast", "eth_sendRawTransaction", testing::dropConnection()},
      {"429 to the broadcast", "eth_sendRawTransaction", testing::httpStatus(429)},
      {"503 to the pending count", "eth_getTransactionCount", testing::httpStatus(503)},
      {"garbage for the pending count", "eth_getTransactionCount", testing::garbage()},
      {"garbage for the broadcast", "eth_sendRawTransaction", testing::garbage()},
      {"null pending count, twice", "eth_getTransactionCount", testing::nullResult(), 2},
      {"broadcast stalled past the client's limit", "eth_sendRawTransaction", testing::stall(3s)},
      {"broadcast taken, answered after the client's limit", "eth_sendRawTransaction",
       testing::lateAnswer(3s)},
      {"broadcast taken, answer swallowed", "eth_sendRawTransaction", testing::swallowAnswer()},
      {"stale pending count", "eth_getTransactionCount", testing::staleCount(1)},
      {"broadcast answer held behind later answers", "eth_sendRawTransaction", testing::holdAnswer(3s)},
      {"null receipt", "eth_getTransactionReceipt", testing::nullResult()},
  };

  std::uint64_t nextEpoch = setupEpochs.size();
  std::size_t n = 0;
  for (const auto& fc : faults) {
    ++n;
    const std::uint64_t epoch = nextEpoch++;
    const Address to = recipient(n);
    const OptBig one = mpz_class(1);
    std::vector<Intent> intents;
    intents.push_back({"claim", miningAddr, claimManyData(std::vector{epoch}, addr()), 400'000, [&] {
                         auto claimed = isClaimed(dev_.rpc(), epoch, addr());
                         EXPECT_TRUE(claimed.has_value() && *claimed);
                       }});
    intents.push_back({"withdrawal", lotsAddr, withdrawData(one, to), 200'000, [&] {
                         auto got = cairnBalance(dev_.rpc(), to);
                         EXPECT_TRUE(got.has_value() && *got == 1);  // a second copy would make it 2
                       }});
    intents.push_back({"proof-like transfer", tokenAddr,
                       calldata("transfer(address,uint256)", {to.word(), u64(2)}), submitGasLimit, [&] {
                         auto got = cairnBalance(dev_.rpc(), to);
                         EXPECT_TRUE(got.has_value() && *got == 3);
                       }});
    for (const auto& in : intents) {
      SCOPED_TRACE(std::string(fc.name) + " / " + in.name);
      FaultProxy proxy(chain_->url());
      if (fc.times == 0)
        proxy.always(fc.method, fc.f);
      else
        proxy.on(fc.method, 1, fc.f, fc.times);
      dev_.use({proxy.url()}, shortLimits);
      const std::uint64_t before = count("latest");
      const auto deadline = std::chrono::system_clock::now() + 20s;

      auto r = dev_.sender().send(
          TxRequest{dev_.wallet(), in.to, in.data, in.gas, TxDeadline::window(deadline)}, 20s);
      const auto returned = std::chrono::system_clock::now();

      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->status, 1u);
      EXPECT_LE(returned, deadline);
      // Exactly one transaction of ours was mined, at the nonce that was next, and none waits behind it.
      EXPECT_EQ(count("latest"), before + 1);
      EXPECT_EQ(count("pending"), before + 1);
      auto tx = chain_->ask("eth_getTransactionByHash", Json::array({r->hash}));
      ASSERT_TRUE(tx.has_value() && tx->is_object());
      EXPECT_EQ(tx->at("nonce"), fmt::format("{:#x}", before));
      in.tookEffectOnce();
    }
  }
}

TEST_F(ThroughFaults, ANodeThatNeverGivesACountEndsByTheDeadlineWithoutATransaction) {
  const FaultCase faults[] = {
      {"null pending count on every read", "eth_getTransactionCount", testing::nullResult(), 0},
      {"pending count stalled on every read", "eth_getTransactionCount", testing::stall(3s), 0},
      {"pending count of 0 on every read", "eth_getTransactionCount", testing::fixedCount(0), 0},
  };
  for (const auto& fc : faults) {
    SCOPED_TRACE(fc.name);
    FaultProxy proxy(chain_->url());
    proxy.always(fc.method, fc.f);
    dev_.use({proxy.url()}, shortLimits);
    const std::uint64_t before = count("latest");
    const auto deadline = std::chrono::system_clock::now() + 5s;

    auto r = dev_.sender().send(TxRequest{dev_.wallet(), miningAddr,
                                          claimManyData(std::vector<std::uint64_t>{seededEpochs - 1}, addr()),
                                          400'000, TxDeadline::window(deadline)},
                                5s);
    const auto returned = std::chrono::system_clock::now();

    EXPECT_FALSE(r.has_value());
    // Given up once the next pause would end past the deadline; a request under way may end one limit later.
    EXPECT_LE(returned, deadline + shortLimits.request);
    EXPECT_EQ(count("pending"), before);
    // Nothing was signed on a count that is no number, and a count that lies gets one
    // transaction that can never be mined, given again but never a second one signed.
    std::set<std::string> raws;
    for (const auto& c : proxy.calls())
      if (c.method == "eth_sendRawTransaction") raws.insert(c.params.at(0).get<std::string>());
    EXPECT_EQ(raws.size(), fc.f.kind == testing::FaultKind::count ? 1u : 0u);
  }
}

}  // namespace
}  // namespace cairn
