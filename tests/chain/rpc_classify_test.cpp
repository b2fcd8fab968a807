// The node error's text form and the two classifiers.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "chain/binding.hpp"
#include "chain/loaded_key.hpp"
#include "chain/rpc_errors.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// The data is what the node attached to its error, and the text is the full message expected from
// it.
struct TextCase {
  const char* name;
  nlohmann::json data;
  std::string text;
};

class RpcErrText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RpcErrText, IsMessageThenData) {
  const auto& c = GetParam();
  Error e = rpcError(RpcError{3, "execution reverted", c.data});
  EXPECT_EQ(e.text, c.text);
  // The text is for people to read. The node's error is kept beside it in its own field, and its
  // message must stay free of the appended data, since the classifiers look at the message alone.
  ASSERT_TRUE(e.rpc);
  EXPECT_EQ(e.rpc->message, "execution reverted");
}

// Null data adds nothing, not even a space. An empty string counts as present, so the text ends in
// a space. Strings are appended without their JSON quotes; other values are appended as compact
// JSON, such as 42 or {"reason":"x"}.
INSTANTIATE_TEST_SUITE_P(Cases, RpcErrText,
                         ::testing::Values(TextCase{"absent", nullptr, "execution reverted"},
                                           TextCase{"revert_data", "0x1a2b3c4d",
                                                    "execution reverted 0x1a2b3c4d"},
                                           TextCase{"number", 42, "execution reverted 42"},
                                           TextCase{"empty_text", "", "execution reverted "},
                                           TextCase{"object", nlohmann::json{{"reason", "x"}},
                                                    R"(execution reverted {"reason":"x"})"}),
                         CaseName());

// The two answers are independent flags. No row expects both, and some expect neither: a low nonce
// is no revert, and asking again would not cure it.
struct ClassifyCase {
  const char* name;
  Error error;
  bool revert;
  bool transient;
};

// Builds an error that carries a node answer, unlike the rows made from plain text. The difference
// matters because the classifiers treat an error without a node answer as a transport failure.
Error node(std::int64_t code, std::string message, nlohmann::json data = nullptr) {
  return rpcError(RpcError{code, std::move(message), std::move(data)});
}

class Classifiers : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classifiers, ReadTheNodeMessage) {
  const auto& c = GetParam();
  EXPECT_EQ(isRevert(c.error), c.revert);
  EXPECT_EQ(isTransient(c.error), c.transient);
}

// An error without a node answer is transient and never a revert, even if its text says "execution
// reverted". With a node answer, code 3 is a revert whatever the message says; otherwise the
// message is searched without regard to case, so "REVERT" and "Too Many Requests" match. Data is
// ignored by both classifiers. Wrapping an error with a prefix must not change its class. The row
// with "daily limit exceeded" contains none of the other rows' phrases and is transient through
// its code, -32005.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classifiers,
    ::testing::Values(
        ClassifyCase{"transport", Error{"Failed to connect to 127.0.0.1 port 1: Connection refused"}, false,
                     true},
        ClassifyCase{"bad_body", Error{fmt::format(zh::nodeHttpStatus, 502)}, false, true},
        ClassifyCase{"plain_text_says_revert", Error{"execution reverted"}, false, true},
        ClassifyCase{"code3", node(3, "execution reverted"), true, false},
        ClassifyCase{"code3_other_text", node(3, "denied"), true, false},
        ClassifyCase{"revert_upper", node(-32000, "VM Exception: REVERT"), true, false},
        ClassifyCase{"revert_only_in_data", node(-32000, "failed", "revert"), false, false},
        ClassifyCase{"wrapped_revert", wrap("预检失败：", node(3, "execution reverted")).error(), true,
                     false},
        ClassifyCase{"wrapped_rate_limit", wrap("x: ", node(-32005, "Too Many Requests")).error(), false,
                     true},
        ClassifyCase{"nonce", node(-32000, "nonce too low"), false, false},
        ClassifyCase{"unrelated", node(-32601, "method not found"), false, false},
        ClassifyCase{"t1", node(-1, "request TIMEOUT"), false, true},
        ClassifyCase{"t2", node(-1, "read timed out"), false, true},
        ClassifyCase{"t3", node(-1, "Connection reset by peer"), false, true},
        ClassifyCase{"t4", node(-1, "temporarily down"), false, true},
        ClassifyCase{"t5", node(-1, "service unavailable"), false, true},
        ClassifyCase{"t6", node(-1, "rate limit reached"), false, true},
        ClassifyCase{"t7", node(-1, "too many requests"), false, true},
        ClassifyCase{"t8", node(-1, "HTTP 429"), false, true},
        ClassifyCase{"t9", node(-1, "502 bad gateway"), false, true},
        ClassifyCase{"t10", node(-1, "503"), false, true},
        ClassifyCase{"t11", node(-1, "504 gateway timeout"), false, true},
        ClassifyCase{"t12", node(-32005, "daily limit exceeded"), false, true},
        ClassifyCase{"t13", node(-1, "server busy"), false, true},
        ClassifyCase{"t14", node(-1, "please Try Again"), false, true},
        ClassifyCase{"t15", node(-1, "missing trie node abc"), false, true},
        ClassifyCase{"t16", node(-1, "header not found"), false, true},
        ClassifyCase{"transient_text_only_in_data", node(-1, "failed", "timeout"), false, false}),
    CaseName());

// Some messages fit two kinds, so the order of the checks is part of the contract. "execution
// reverted: nonce too low" is a revert, not a low nonce. "nonce too low, try again later" is a low
// nonce, though "try again" alone would make it unavailable. Reordering the checks in
// classifyRefusal breaks these rows.
TEST(ClassifyRefusal, OneKindPerMessageTheFirstInOrder) {
  struct Case {
    std::int64_t code;
    const char* message;
    nlohmann::json data;
    NodeRefusal kind;
  } cases[] = {
      {3, "denied", nullptr, NodeRefusal::revert},
      {-32000, "execution reverted: nonce too low", nullptr, NodeRefusal::revert},
      {-32000, "already known", nullptr, NodeRefusal::alreadyKnown},
      {-32000, "ALREADY IMPORTED", nullptr, NodeRefusal::alreadyKnown},
      {-32000, "known transaction: 0xab", nullptr, NodeRefusal::alreadyKnown},
      {-32000, "nonce too low", nullptr, NodeRefusal::nonceTooLow},
      {-32000, "nonce too low, try again later", nullptr, NodeRefusal::nonceTooLow},
      {-32000, "replacement transaction underpriced", nullptr, NodeRefusal::underpriced},
      {-32000, "insufficient funds for gas * price + value", nullptr, NodeRefusal::insufficientFunds},
      {-32000, "intrinsic gas too low", nullptr, NodeRefusal::intrinsicGasTooLow},
      {-32000, "Nonce Too High", nullptr, NodeRefusal::nonceRefused},
      {-32005, "rate limit exceeded", nullptr, NodeRefusal::unavailable},
      {-32601, "method not found", nullptr, NodeRefusal::other},
      // The data plays no part.
      {-32000, "failed", "revert", NodeRefusal::other},
      {-32000, "failed", "timeout", NodeRefusal::other},
  };
  for (const auto& c : cases) {
    RpcError e{c.code, c.message, c.data};
    EXPECT_EQ(classifyRefusal(e), c.kind) << c.message;
    // The error built from the same answer must carry the same kind, so callers can compare its
    // kind without classifying again.
    EXPECT_EQ(rpcError(e).kind, c.kind) << c.message;
  }
}

}  // namespace

// Every kind of the chain's enums reads as its domain and name, in the enum's order.
TEST(ErrorKind, TheChainsKindsReadAsTheirNames) {
  // The text is the domain, a dot and the enumerator as spelled in the code, so renaming an
  // enumerator without its text, or the reverse, fails here.
  EXPECT_EQ(cairn::make_error_code(cairn::RpcFailure::badAnswer).message(), "rpc.badAnswer");
  // Two kinds of the same enum are checked, so names that slipped by one place against the enum
  // would show.
  EXPECT_EQ(cairn::make_error_code(cairn::NodeRefusal::other).message(), "node.other");
  EXPECT_EQ(cairn::make_error_code(cairn::NodeRefusal::unavailable).message(), "node.unavailable");
  EXPECT_EQ(cairn::make_error_code(cairn::LaneRefusal::gasPriceHigh).message(), "lane.gasPriceHigh");
  EXPECT_EQ(cairn::make_error_code(cairn::BindingMismatch::contracts).message(), "binding.contracts");
}
