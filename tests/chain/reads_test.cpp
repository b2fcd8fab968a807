// Contract reads against a scripted node: eth_call decoding, the block to read
// at, the retries at older blocks, block headers and gas estimates.

#include "chain/reads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "case_name.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/views.hpp"
#include "scripted_node.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

/// An account the views are asked about.
constexpr Address holder = "0x00000000000000000000000000000000000000aa"_address;

// The script ignores method and parameters, so its reply proves nothing about the request; tests
// that care about what was sent look at node.calls() afterwards. The reply is captured by value,
// so a temporary may be passed in.
ScriptedNode::Script always(NodeReply reply) {
  return [reply](const std::string&, const nlohmann::json&) { return reply; };
}

// The result is the JSON value the node puts in its answer. The expected hex has no 0x prefix and
// is compared only when ok is true, so refused rows leave it empty.
struct CallCase {
  const char* name;
  nlohmann::json result;
  bool ok;
  std::string hex;
};

class EthCallResult : public ::testing::TestWithParam<CallCase> {};

TEST_P(EthCallResult, DecodesStrictly) {
  const auto& c = GetParam();
  ScriptedNode node(always(result(c.result)));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto data = ethCallAt(rpc, std::nullopt, miningAddr, calldata("started()"), BlockSel{"latest"});
  // The check is fatal on purpose: past it, data holds a value exactly when c.ok says so, and the
  // dereference below is valid.
  ASSERT_EQ(data.has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(toHex(*data), c.hex);
  }
}

// A bare "0x" is a good answer of zero bytes, not a failure. Digits may be upper case, and toHex
// prints them back in lower case, so 0xABCD is expected as abcd. Refused are values that are no
// string (null, the number 12), an odd digit count such as the three of 0x123, and characters that
// are not hex.
INSTANTIATE_TEST_SUITE_P(
    Cases, EthCallResult,
    ::testing::Values(CallCase{"empty", "0x", true, ""}, CallCase{"bytes", "0x00ff10", true, "00ff10"},
                      CallCase{"upper_digits", "0xABCD", true, "abcd"}, CallCase{"null", nullptr, false, ""},
                      CallCase{"odd_digits", "0x123", false, ""}, CallCase{"bad_digit", "0x12zz", false, ""},
                      CallCase{"number", 12, false, ""}),
    CaseName());

TEST(EthCallAt, SendsTheCallObjectAndBlock) {
  ScriptedNode node(always(result("0x")));
  RpcClient rpc(endpointsConfig({node.url()}));
  Bytes data = {0xde, 0xad};
  // A numeric selector goes out as a hex quantity without padding: 31 is 1 * 16 + 15, so the node
  // must see "0x1f". A tag, as in the next call, is sent as it stands.
  ASSERT_TRUE(ethCallAt(rpc, std::nullopt, miningAddr, data, BlockSel{std::uint64_t{31}}));
  ASSERT_TRUE(ethCallAt(rpc, "0x00000000000000000000000000000000000ABCDE"_address, tokenAddr, data,
                        BlockSel{"finalized"}));
  auto calls = node.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Without a sender the "from" key must be absent altogether; a null there would make the objects
  // unequal. Comparing parsed JSON leaves key order out of the check.
  EXPECT_EQ(calls[0].params,
            nlohmann::json::parse(R"([{"to":")" + miningAddr.text() + R"(","data":"0xdead"},"0x1f"])"));
  // The sender literal was written with ABCDE in capitals, and the request must carry it in lower
  // case.
  EXPECT_EQ(calls[1].params,
            nlohmann::json::parse(R"([{"from":"0x00000000000000000000000000000000000abcde","to":")" +
                                  tokenAddr.text() + R"(","data":"0xdead"},"finalized"])"));
}

TEST(CallU, ReadsWordZeroAtLatest) {
  // Two 32-byte words: the first holds 7, the second is all ones. A decoder that took the last
  // word, or the whole answer as one number, would not give 7.
  ScriptedNode node(always(result("0x" + std::string(63, '0') + "7" + std::string(64, 'f'))));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto v = callU(rpc, ticket_vault::credited, {holder.word()});
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 7);
  auto call = node.calls().at(0);
  EXPECT_EQ(call.params[1], "latest");
  // The caller passes only the view and its arguments; the contract address comes with the view,
  // and for this one it must be lotsAddr.
  EXPECT_EQ(call.params[0]["to"], lotsAddr.text());
  EXPECT_EQ(call.params[0]["data"], "0x" + toHex(calldata("credited(address)", {holder.word()})));
}

nlohmann::json block(std::uint64_t number) {
  // The encoded word has 64 hex digits, and dropping the first 48 leaves the 16 that a 64-bit
  // number needs. So 5 goes out as 0x0000000000000005, and tests built on this header also rely on
  // padded numbers being accepted.
  return {{"number", "0x" + toHex(u64(number)).substr(48)}, {"timestamp", "0x6553f100"}, {"hash", "0x00"}};
}

// Holds the node's reply to each of the two tags and the block number expected from them. The
// number is compared only when ok is true.
struct ReadBlockCase {
  const char* name;
  NodeReply latest;
  NodeReply finalized;
  bool ok;
  std::uint64_t number;
};

class ReadBlock : public ::testing::TestWithParam<ReadBlockCase> {};

TEST_P(ReadBlock, ChoosesAConsistentBlock) {
  const auto& c = GetParam();
  // Chooses the reply by the requested tag, so a case can fail one header and serve the other.
  // Whatever is not "latest" gets the finalized reply.
  ScriptedNode node([&](const std::string&, const nlohmann::json& params) {
    return params[0] == "latest" ? c.latest : c.finalized;
  });
  RpcClient rpc(endpointsConfig({node.url()}));
  auto sel = readBlock(rpc, true);
  ASSERT_EQ(sel.has_value(), c.ok);
  if (c.ok) {
    // std::get throws if the selector holds a tag, so this also proves that a fixed number was
    // chosen, which keeps several reads on the same block.
    EXPECT_EQ(std::get<std::uint64_t>(*sel), c.number);
  }
}

// A finalized block at or below the latest is taken as it is: 985 under 1000. If it is ahead, null
// or refused, the expected choice is two behind the latest, 1000 - 2 = 998. On a chain at block 1
// that subtraction would wrap an unsigned number, so 0 is expected. Without a usable latest header
// the read fails, even though a good finalized one is on offer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBlock,
    ::testing::Values(ReadBlockCase{"finalized", result(block(1000)), result(block(985)), true, 985},
                      ReadBlockCase{"finalized_ahead", result(block(1000)), result(block(1001)), true, 998},
                      ReadBlockCase{"finalized_missing", result(block(1000)), result(nullptr), true, 998},
                      ReadBlockCase{"finalized_refused", result(block(1000)),
                                    rpcError(-32000, "unknown block"), true, 998},
                      ReadBlockCase{"young_chain", result(block(1)), result(nullptr), true, 0},
                      ReadBlockCase{"latest_missing", result(nullptr), result(block(985)), false, 0},
                      ReadBlockCase{"latest_refused", raw(502, "<html/>"), result(block(985)), false, 0}),
    CaseName());

TEST(ReadBlock, LatestTagWithoutFinalizedReadsNothing) {
  ScriptedNode node(always(result(block(5))));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto sel = readBlock(rpc, false);
  ASSERT_TRUE(sel);
  EXPECT_EQ(std::get<std::string>(*sel), "latest");
  // Without the finalized option the tag is returned unresolved, so the choice costs no request at
  // all.
  EXPECT_EQ(node.count(), 0u);
}

struct BlockCase {
  const char* name;
  nlohmann::json result;
  bool ok;
};

class GetBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(GetBlock, NeedsANumberAndATime) {
  const auto& c = GetParam();
  ScriptedNode node(always(result(c.result)));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto b = getBlock(rpc, "latest");
  ASSERT_EQ(b.has_value(), c.ok);
  // Whatever is wrong with the header, the caller sees one text and one kind, so it need not tell
  // a null block from a malformed one.
  if (!c.ok) {
    EXPECT_EQ(b.error().text, zh::noBlock);
    EXPECT_EQ(b.error().kind, RpcFailure::badAnswer);
  }
}

// Both fields must be hex strings: the JSON number 7 is refused though its value would fit.
// 0x10000000000000000 is 2^64, one more than 64 bits can hold, and must fail rather than wrap to
// 0. An empty string, a bare prefix and a minus sign fail too, and a missing timestamp is not read
// as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetBlock,
    ::testing::Values(
        BlockCase{"good", block(7), true}, BlockCase{"null", nullptr, false},
        BlockCase{"empty_object", nlohmann::json::object(), false}, BlockCase{"not_object", "0x7", false},
        BlockCase{"number_empty", {{"number", ""}, {"timestamp", "0x1"}}, false},
        BlockCase{"number_bare_prefix", {{"number", "0x"}, {"timestamp", "0x1"}}, false},
        BlockCase{"number_as_json_number", {{"number", 7}, {"timestamp", "0x1"}}, false},
        BlockCase{"number_not_hex", {{"number", "0xzz"}, {"timestamp", "0x1"}}, false},
        BlockCase{"number_over_64_bits", {{"number", "0x10000000000000000"}, {"timestamp", "0x1"}}, false},
        BlockCase{"time_missing", {{"number", "0x1"}}, false},
        BlockCase{"time_negative", {{"number", "0x1"}, {"timestamp", "-0x1"}}, false}),
    CaseName());

TEST(GetBlock, ReadsNumberAndTime) {
  ScriptedNode node(always(result(block(0x1234))));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto b = getBlock(rpc, "finalized");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->number, 0x1234u);
  EXPECT_EQ(b->time, 0x6553f100u);
  // The false asks for transaction hashes instead of whole transaction objects, which keeps the
  // answer small.
  EXPECT_EQ(node.calls().at(0).params, nlohmann::json::parse(R"(["finalized",false])"));
}

// The largest answer we ask for: a block head with its transaction hashes. A block of 140 M gas
// holds at most 6,666 transactions; seven times that still reads.
TEST(GetBlock, ReadsABlockOfManyTransactions) {
  nlohmann::json full = block(0x1234);
  full["extraData"] = "0x" + std::string(8000, 'e');
  full["logsBloom"] = "0x" + std::string(512, 'f');
  auto& hashes = full["transactions"] = nlohmann::json::array();
  // Each hash is 66 characters, 69 with its quotes and comma, so the 46,662 entries come to about
  // 3.2 million characters. A cap on the body size below that makes this test fail.
  for (int i = 0; i < 7 * 6'666; ++i) hashes.push_back(fmt::format("0x{:064x}", i));
  ScriptedNode node(always(result(full)));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto b = getBlock(rpc, "latest");
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(b->number, 0x1234u);
}

// The asked list holds the block parameters expected in order of request. The last field is the
// data in hex when ok is true and the error text otherwise.
struct AttemptCase {
  const char* name;
  std::map<std::string, NodeReply> byBlock;  // "0x64" etc.; others refuse with "header not found"
  std::vector<std::string> asked;
  bool ok;
  std::string hexOrError;
};

class CallAtNumber : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(CallAtNumber, TriesOlderBlocks) {
  const auto& c = GetParam();
  ScriptedNode node([&](const std::string&, const nlohmann::json& params) {
    // The second parameter of the call is the block, so each attempt can be answered on its own.
    auto it = c.byBlock.find(params[1].get<std::string>());
    return it != c.byBlock.end() ? it->second : rpcError(-32000, "header not found");
  });
  RpcClient rpc(endpointsConfig({node.url()}));
  auto data = callAt(rpc, calldata("started()"), BlockSel{std::uint64_t{100}});
  std::vector<std::string> asked;
  for (const auto& call : node.calls()) asked.push_back(call.params[1].get<std::string>());
  // Comparing the whole list checks the number of attempts and their order together. From 100 the
  // steps go down by two: 0x64, 0x62, 0x60.
  EXPECT_EQ(asked, c.asked);
  ASSERT_EQ(data.has_value(), c.ok);
  EXPECT_EQ(c.ok ? toHex(*data) : data.error().text, c.hexOrError);
  for (const auto& call : node.calls()) EXPECT_EQ(call.params[0]["to"], miningAddr.text());
}

// A cut answer or an unknown header moves the read on to the next older block, and after the third
// refusal the node's error is handed back. A revert is the contract's own answer, so it ends the
// walk at 0x64 even though 0x62 would have given data.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallAtNumber,
    ::testing::Values(AttemptCase{"first", {{"0x64", result("0x01")}}, {"0x64"}, true, "01"},
                      AttemptCase{"second_after_transport",
                                  {{"0x64", truncated(R"({"jsonrpc":"2.0","id":1,"result":"0x01"})")},
                                   {"0x62", result("0x02")}},
                                  {"0x64", "0x62"},
                                  true,
                                  "02"},
                      AttemptCase{"third", {{"0x60", result("0x03")}}, {"0x64", "0x62", "0x60"}, true, "03"},
                      AttemptCase{"none", {}, {"0x64", "0x62", "0x60"}, false, "header not found"},
                      AttemptCase{"revert_ends_at_once",
                                  {{"0x64", rpcError(3, "execution reverted", "0x12345678")},
                                   {"0x62", result("0x02")}},
                                  {"0x64"},
                                  false,
                                  "execution reverted 0x12345678"}),
    CaseName());

TEST(CallAt, TagIsReadOnce) {
  ScriptedNode node(always(rpcError(-32000, "header not found")));
  RpcClient rpc(endpointsConfig({node.url()}));
  // The same refusal makes a numbered read step back twice, but a tag has no number to count down
  // from, so one request is all.
  EXPECT_FALSE(callAt(rpc, calldata("started()"), BlockSel{"latest"}));
  EXPECT_EQ(node.count(), 1u);
}

TEST(GetEpochState, ReadsAtTheGivenBlock) {
  // Two words: the challenge, ending in the byte ab, and then 0x64, which is 100, as the minimum
  // difficulty. There is no third word.
  ScriptedNode node(always(result("0x" + std::string(62, '0') + "ab" + std::string(62, '0') + "64")));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto s = getEpochState(rpc, 12, BlockSel{std::uint64_t{0x50}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->challenge[31], 0xab);
  EXPECT_EQ(*s->minDiff, 100);
  // The answer stops before the word for the reward, and the view still succeeds with 0 in its
  // place.
  EXPECT_EQ(*s->reward, 0);
  auto call = node.calls().at(0);
  EXPECT_EQ(call.params[1], "0x50");
  EXPECT_EQ(call.params[0]["data"], "0x" + toHex(calldata("epochState(uint256)", {u64(12)})));
}

TEST(EstimateGas, SendsFromToDataAndNoBlock) {
  ScriptedNode node(always(result("0x5208")));
  RpcClient rpc(endpointsConfig({node.url()}));
  Bytes data = {0x01};
  auto gas = estimateGas(rpc, holder, lotsAddr, data);
  ASSERT_TRUE(gas);
  // 0x5208 is 5 * 4096 + 2 * 256 + 8 = 21000.
  EXPECT_EQ(*gas, 21000u);
  // The whole parameter array is compared, so a block added as a second element would fail here.
  EXPECT_EQ(node.calls().at(0).params,
            nlohmann::json::parse(R"([{"from":"0x00000000000000000000000000000000000000aa","to":")" +
                                  lotsAddr.text() + R"(","data":"0x01"}])"));
}

TEST(EstimateGas, RevertKeepsItsNodeError) {
  ScriptedNode node(always(rpcError(3, "execution reverted", "0xdeadbeef")));
  RpcClient rpc(endpointsConfig({node.url()}));
  auto gas = estimateGas(rpc, holder, lotsAddr, Bytes{});
  ASSERT_FALSE(gas);
  // The error must still carry the node's own code and message, because isRevert judges by those
  // and not by the joined text checked next.
  EXPECT_TRUE(isRevert(gas.error()));
  EXPECT_EQ(gas.error().text, "execution reverted 0xdeadbeef");
}

struct GasQuoteCase {
  const char* name;
  nlohmann::json quote;
  std::string refusal;  // empty: the quote is taken
};

class GasQuote : public ::testing::TestWithParam<GasQuoteCase> {};

// A quote of 0, or one padded with zeros, is refused like garbage: the next node is asked, and
// the walk stays with the node that quoted well.
TEST_P(GasQuote, ZeroOrPaddedIsAskedOfTheNextNode) {
  const auto& c = GetParam();
  ScriptedNode first(always(result(c.quote)));
  // 0x77359400 is 2,000,000,000, the price expected from the walk below.
  ScriptedNode second(always(result("0x77359400")));
  // With a single node there is nobody else to ask, so the refusal itself reaches the caller and
  // its text can be checked.
  RpcClient alone(endpointsConfig({first.url()}));
  auto once = getGasPrice(alone);
  if (c.refusal.empty()) {
    ASSERT_TRUE(once) << once.error().text;
    EXPECT_EQ(*once, mpz_class(c.quote.get<std::string>().substr(2), 16));
    return;
  }
  ASSERT_FALSE(once) << *once;
  EXPECT_EQ(once.error().kind, RpcFailure::badAnswer);
  EXPECT_EQ(once.error().text, c.refusal);

  RpcClient walk(endpointsConfig({first.url(), second.url()}));
  // Two calls are needed: the first moves from the refused quote to the second node, the second
  // shows that the client starts from there.
  for (int call = 0; call < 2; ++call) {
    auto price = getGasPrice(walk);
    ASSERT_TRUE(price) << price.error().text;
    EXPECT_EQ(*price, 2'000'000'000);
  }
  // The first node was asked once by the lone client and once by the first call of the walk. The
  // second node answered both calls of the walk.
  EXPECT_EQ(first.count(), 2u);
  EXPECT_EQ(second.count(), 2u);
}

// Padding is reported before zero, so "0x00" is refused for its leading zeros and only "0x0" as a
// zero price. The run of 4096 zeros gets the same refusal as the short one. The smallest price
// taken is 1 wei; 0x3b9aca00 is 1,000,000,000.
INSTANTIATE_TEST_SUITE_P(
    Cases, GasQuote,
    ::testing::Values(GasQuoteCase{"zero", "0x0", std::string(zh::nodeGasPriceZero)},
                      GasQuoteCase{"no_digits", "0x", std::string(zh::nodeNumberNotHex)},
                      GasQuoteCase{"padded_zero", "0x00", std::string(zh::nodeNumberLeadingZeros)},
                      GasQuoteCase{"long_padded_zero", "0x" + std::string(4096, '0'),
                                   std::string(zh::nodeNumberLeadingZeros)},
                      GasQuoteCase{"padded_price", "0x0400", std::string(zh::nodeNumberLeadingZeros)},
                      GasQuoteCase{"one_wei", "0x1", ""}, GasQuoteCase{"one_gwei", "0x3b9aca00", ""}),
    CaseName());

// Only the price is so strict: other quantities read as they did, padded or not.
TEST(GetBalance, PaddedOrZeroReadsAsItSays) {
  // These are quotes the gas price refuses; as balances they read as 0, 0 and 1024.
  for (const char* said : {"0x0", "0x00", "0x0400"}) {
    ScriptedNode node(always(result(said)));
    RpcClient rpc(endpointsConfig({node.url()}));
    auto balance = getBalance(rpc, holder);
    ASSERT_TRUE(balance) << said;
    EXPECT_EQ(*balance, mpz_class(std::string(said).substr(2), 16)) << said;
  }
}

TEST(TypedViews, PendingRewardIsAbsentWhenTheReadFails) {
  // The reply is an HTTP error with a body that is not JSON, so there is no result to decode.
  ScriptedNode node(always(raw(502, "<html/>")));
  RpcClient rpc(endpointsConfig({node.url()}));
  EXPECT_FALSE(pendingReward(rpc, 1, holder));
  EXPECT_FALSE(isClaimed(rpc, 1, holder));
}

}  // namespace
