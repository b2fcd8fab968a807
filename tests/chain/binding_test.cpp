// The chain binding check's one attempt against a fake chain: what passes, and what fails with
// which kind (a BindingMismatch is final; the entry sequence retries anything else).

#include "chain/binding.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/rpc_setup.hpp"
#include "fake_chain.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

// The ChainParams fields that one equality check can compare together. The defaulted operator==
// compares member by member in declaration order, so a field added here is compared at once, and
// fieldsOf must then fill it too.
struct Params {
  std::uint64_t chainId, genesis, epochLength, submissionGrace;
  std::uint32_t tableSize;
  std::uint64_t targetSubmissions, feeBps;
  bool operator==(const Params&) const = default;
};

// Fills Params by position, so the order here must follow the declaration above. Several fields
// share one type, and two of them swapped would still compile.
Params fieldsOf(const ChainParams& p) {
  return {p.chainId, p.genesis, p.epochLength, p.submissionGrace, p.tableSize, p.targetSubmissions, p.feeBps};
}

TEST(LoadChainInfo, ReadsTheParameters) {
  FakeChain chain;
  // The comparison ignores letter case.
  std::string upper = wordResult(tokenAddr.word());
  // Starts at index 2 to leave the leading "0x" as it is and raise only the digits after it.
  for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  chain.answer("token()", result(upper));
  ScriptedNode node(chain.script());
  RpcClient rpc(endpointsConfig({node.url()}));

  auto ok = loadChainInfo(rpc);
  ASSERT_TRUE(ok) << ok.error().text;
  // The parentheses around Params keep the macro from splitting its arguments at the commas inside
  // the braces.
  EXPECT_EQ(fieldsOf(*ok), (Params{56, 1700000000, 3600, 600, 1024, 50, 500}));
  // Checked apart from the others, as Params has no field for it.
  EXPECT_EQ(*ok->minDifficultyFloor, 1000);
  for (const auto& c : chain.callsSeen()) EXPECT_EQ(c.block, "latest") << c.signature;
}

// One way to spoil an otherwise good FakeChain, with the failure that must follow. The change is
// applied before the chain's script is handed to the node.
struct FailCase {
  const char* name;
  std::function<void(FakeChain&)> change;
  std::string error;     // a prefix of the error text
  std::error_code kind;  // a BindingMismatch: no retry can help
};

class LoadChainInfoFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(LoadChainInfoFails, WithTheNamedError) {
  const auto& c = GetParam();
  FakeChain chain;
  c.change(chain);
  ScriptedNode node(chain.script());
  RpcClient rpc(endpointsConfig({node.url()}));
  auto ok = loadChainInfo(rpc);
  ASSERT_FALSE(ok);
  // A prefix is enough for the text, since a message may go on with details after its fixed part.
  // The kind is compared exactly, because it separates a final mismatch from a failure worth
  // retrying.
  EXPECT_TRUE(ok.error().text.starts_with(c.error)) << ok.error().text;
  EXPECT_EQ(ok.error().kind, c.kind) << ok.error().text;
}

constexpr Address otherAddr = "0x1111111111111111111111111111111111111111"_address;

// 0x61 is 6 * 16 + 1 = 97. The wide chain ID is 2^64 + 56: cut to 64 bits it would read as 56, the
// ID that passes, so it must be refused with its full decimal value in the message. In the same
// way a table size of 2^32 has 32 zero low bits and would become 0 in a 32-bit field.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadChainInfoFails,
    ::testing::Values(
        FailCase{"chain_97", [](FakeChain& c) { c.setChainId("0x61"); }, fmt::format(zh::wrongChainId, 97),
                 BindingMismatch::chainId},
        FailCase{"chain_wider_than_64_bits", [](FakeChain& c) { c.setChainId("0x10000000000000038"); },
                 fmt::format(zh::wrongChainId, "18446744073709551672"), BindingMismatch::chainId},
        // A chain ID that is not a number is an unreadable answer, retried like any other.
        FailCase{"chain_id_unreadable", [](FakeChain& c) { c.setChainId("banana"); },
                 std::string(zh::chainNodeUnreachable), RpcFailure::badAnswer},
        FailCase{"token_differs",
                 [](FakeChain& c) { c.answer("token()", result(wordResult(otherAddr.word()))); },
                 std::string(zh::contractsMismatch), BindingMismatch::contracts},
        FailCase{"lots_empty", [](FakeChain& c) { c.answer("lots()", result("0x")); },
                 std::string(zh::contractsMismatch), BindingMismatch::contracts},
        // null is no answer, so no proof of another contract set: retried.
        FailCase{"lots_null", [](FakeChain& c) { c.answer("lots()", result(nullptr)); },
                 "[json.exception.type_error.302] type must be string, but is null", RpcFailure::badAnswer},
        FailCase{"token_reverts",
                 [](FakeChain& c) { c.answer("token()", rpcError(3, "execution reverted")); },
                 "execution reverted", NodeRefusal::revert},
        // Parameters no miner can work with are an unreadable answer, retried.
        FailCase{"epoch_length_zero",
                 [](FakeChain& c) { c.answer("epochLength()", result(wordResult(u64(0)))); },
                 std::string(zh::contractParamsInvalid), RpcFailure::badAnswer},
        FailCase{
            "table_size_zero_in_low_bits",
            [](FakeChain& c) { c.answer("tableSize()", result(wordResult(toWord(mpz_class(1) << 32)))); },
            std::string(zh::contractParamsInvalid), RpcFailure::badAnswer}),
    CaseName());

// Nothing is expected to listen on port 1, so the failure comes from the connection and not from
// any answer of a node.
TEST(LoadChainInfo, UnreachableNodeSaysSo) {
  RpcClient rpc(endpointsConfig({"http://127.0.0.1:1/"}));
  auto ok = loadChainInfo(rpc);
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().text.starts_with(zh::chainNodeUnreachable)) << ok.error().text;
  EXPECT_EQ(ok.error().kind, RpcFailure::transport);
}

// The node's own words come through without the prefix that a failed chain ID read gets, and the
// kind is unavailable, not revert.
TEST(LoadChainInfo, FailedParameterReadIsTheError) {
  FakeChain chain;
  chain.answer("feeBps()", rpcError(-32000, "request timeout"));
  ScriptedNode node(chain.script());
  RpcClient rpc(endpointsConfig({node.url()}));
  auto ok = loadChainInfo(rpc);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().text, "request timeout");
  EXPECT_EQ(ok.error().kind, NodeRefusal::unavailable);
}

// How the client is configured, the block tag in the environment, and the useFinalized that must
// result.
struct TagCase {
  const char* name;
  bool cairnRpc;
  const char* blockTag;  // nullptr: unset
  bool finalized;
};

class BlockTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(BlockTag, LatestOnlyInTestMode) {
  const auto& c = GetParam();
  FakeChain chain;
  ScriptedNode node(chain.script());
  TestRoom room(std::string("block-tag-") + c.name);
  RpcConfig config = endpointsConfig({node.url()});
  if (c.cairnRpc) {
    // The environment belongs to the whole process, so the variable is set just for the setupRPC
    // call and removed right after it. The last argument, 1, replaces a value that is already
    // there.
    setenv("CAIRN_RPC", node.url().c_str(), 1);
    config = setupRPC(room.files, room.log);
    unsetenv("CAIRN_RPC");
  }
  RpcClient rpc(config);
  if (c.blockTag) setenv("CAIRN_BLOCK_TAG", c.blockTag, 1);
  auto ok = loadChainInfo(rpc);
  // Removed before the assertion: a failed ASSERT_TRUE returns from the test at once and would
  // leave the tag set for the cases that follow.
  unsetenv("CAIRN_BLOCK_TAG");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->useFinalized, c.finalized);
}

// Only the exact text "latest" together with a CAIRN_RPC configuration turns useFinalized off.
// Capitals or a trailing blank count as no match, and without CAIRN_RPC the tag changes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, BlockTag,
                         ::testing::Values(TagCase{"test_latest", true, "latest", false},
                                           TagCase{"test_unset", true, nullptr, true},
                                           TagCase{"test_capitals", true, "LATEST", true},
                                           TagCase{"test_blank_after", true, "latest ", true},
                                           TagCase{"real_latest", false, "latest", true}),
                         CaseName());

}  // namespace
