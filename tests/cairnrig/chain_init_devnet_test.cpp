// The binding check's retry loop against real local chains (devnet/up) that are not the
// miner's: a foreign chain ID and a foreign contract set each stop it for good.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/messages_zh.hpp"
#include "app/session.hpp"
#include "cairnrig/chain_init.hpp"
#include "chain/contracts.hpp"
#include "chain/reads.hpp"
#include "chain/rpc_setup.hpp"
#include "chain_room.hpp"
#include "devnet_chain.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

/// Runs chainInit on a task of its own and waits for a final verdict: it binds nothing and
/// returns only once stopped.
void expectStopForGood(const DevnetChain& chain, const std::string& message) {
  ChainRoom init(chain);
  std::atomic<bool> returned{false};
  std::jthread task([&](const std::stop_token& stop) {
    (void)chainInit(init.rpc, init.session, init.room.log, systemClock(), stop);
    returned = true;
  });
  for (int i = 0; i < 1000 && init.session.chainErr().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(init.session.chainErr(), message);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(returned);
  task.request_stop();
  task.join();
  EXPECT_TRUE(returned);
}

TEST(DevnetForeign, OtherChainIdStopsForGood) {
  DevnetChain testnet(18612, "--chainId 97");
  ASSERT_FALSE(testnet.url().empty());
  expectStopForGood(testnet, fmt::format(zh::wrongChainId, 97));
}

TEST(DevnetForeign, OtherTokenStopsForGood) {
  DevnetChain chain(18613, "");
  ASSERT_FALSE(chain.url().empty());
  ChainRoom at(chain);
  // The mining contract keeps its token address in storage slot 1 (after the operator).
  const std::string other = "0x" + std::string(24, '0') + "1111111111111111111111111111111111111111";
  ASSERT_TRUE(at.rpc.rpc("anvil_setStorageAt", nlohmann::json::array({miningAddr.text(), "0x1", other})));
  auto token = callU(at.rpc, quarry_pit::token);
  ASSERT_TRUE(token);
  ASSERT_EQ(token->get_str(16), "1111111111111111111111111111111111111111");
  expectStopForGood(chain, std::string(zh::contractsMismatch));
}

}  // namespace
