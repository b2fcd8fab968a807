// The time limit of one request, proven against a node that stalls: the request
// fails at the client's limit and the fail-over walk moves on to the next endpoint.

#include <gtest/gtest.h>

#include "chain/chain.hpp"
#include "scripted_node.hpp"
#include "support/fault_proxy.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

// Takes the client's whole-request limit (25 s) to run: the limit is fixed inside the
// HTTP client, with no way for a test to shorten it.
TEST(RequestLimit, StalledNodeFailsAtTheLimitAndTheWalkMovesOn) {
  ScriptedNode slowNode([](const std::string&, const nlohmann::json&) { return result("0x1"); });
  ScriptedNode nextNode([](const std::string&, const nlohmann::json&) { return result("0x38"); });
  FaultProxy stalled(slowNode.url());
  // The stalled endpoint answers, but only after 40 s: a client without its 25 s limit
  // would take that answer (0x1) and never reach the next endpoint.
  stalled.always("", lateAnswer(40s));
  useEndpoints({stalled.url(), nextNode.url()});

  auto chainId = rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(chainId) << chainId.error().text;
  EXPECT_EQ(*chainId, 56);
  EXPECT_EQ(stalled.count(), 1u);
  EXPECT_EQ(nextNode.count(), 1u);

  // The walk stays on the endpoint that answered: the stalled one is not asked again.
  auto again = rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, 56);
  EXPECT_EQ(stalled.count(), 1u);
  EXPECT_EQ(nextNode.count(), 2u);
  // Leaving the scope stops the proxy, which cuts its 40 s wait short.
}

}  // namespace
