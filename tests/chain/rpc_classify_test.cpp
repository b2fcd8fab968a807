// The node error's text form and the two classifiers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "case_name.hpp"
#include "chain/rpc_errors.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

struct textCase {
  const char* name;
  nlohmann::json data;
  std::string text;
};

class RpcErrText : public ::testing::TestWithParam<textCase> {};

TEST_P(RpcErrText, IsMessageThenData) {
  const auto& c = GetParam();
  Error e = rpcError(rpcErr{3, "execution reverted", c.data});
  EXPECT_EQ(e.text, c.text);
  ASSERT_TRUE(e.rpc);
  EXPECT_EQ(e.rpc->message, "execution reverted");
}

INSTANTIATE_TEST_SUITE_P(Cases, RpcErrText,
                         ::testing::Values(textCase{"absent", nullptr, "execution reverted"},
                                           textCase{"revert_data", "0x1a2b3c4d",
                                                    "execution reverted 0x1a2b3c4d"},
                                           textCase{"number", 42, "execution reverted 42"},
                                           textCase{"empty_text", "", "execution reverted "},
                                           textCase{"object", nlohmann::json{{"reason", "x"}},
                                                    R"(execution reverted {"reason":"x"})"}),
                         caseName());

struct classifyCase {
  const char* name;
  Error error;
  bool revert;
  bool transient;
};

Error node(std::int64_t code, std::string message, nlohmann::json data = nullptr) {
  return rpcError(rpcErr{code, std::move(message), std::move(data)});
}

class Classifiers : public ::testing::TestWithParam<classifyCase> {};

TEST_P(Classifiers, ReadTheNodeMessage) {
  const auto& c = GetParam();
  EXPECT_EQ(isRevert(c.error), c.revert);
  EXPECT_EQ(isTransient(c.error), c.transient);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Classifiers,
    ::testing::Values(
        classifyCase{"transport", Error{"Failed to connect to 127.0.0.1 port 1: Connection refused"}, false,
                     true},
        classifyCase{"bad_body", Error{"节点返回异常 (HTTP 502)"}, false, true},
        classifyCase{"plain_text_says_revert", Error{"execution reverted"}, false, true},
        classifyCase{"code3", node(3, "execution reverted"), true, false},
        classifyCase{"code3_other_text", node(3, "denied"), true, false},
        classifyCase{"revert_upper", node(-32000, "VM Exception: REVERT"), true, false},
        classifyCase{"revert_only_in_data", node(-32000, "failed", "revert"), false, false},
        classifyCase{"wrapped_revert", wrap("预检失败：", node(3, "execution reverted")).error(), true,
                     false},
        classifyCase{"wrapped_rate_limit", wrap("x: ", node(-32005, "Too Many Requests")).error(), false,
                     true},
        classifyCase{"nonce", node(-32000, "nonce too low"), false, false},
        classifyCase{"unrelated", node(-32601, "method not found"), false, false},
        classifyCase{"t1", node(-1, "request TIMEOUT"), false, true},
        classifyCase{"t2", node(-1, "read timed out"), false, true},
        classifyCase{"t3", node(-1, "Connection reset by peer"), false, true},
        classifyCase{"t4", node(-1, "temporarily down"), false, true},
        classifyCase{"t5", node(-1, "service unavailable"), false, true},
        classifyCase{"t6", node(-1, "rate limit reached"), false, true},
        classifyCase{"t7", node(-1, "too many requests"), false, true},
        classifyCase{"t8", node(-1, "HTTP 429"), false, true},
        classifyCase{"t9", node(-1, "502 bad gateway"), false, true},
        classifyCase{"t10", node(-1, "503"), false, true},
        classifyCase{"t11", node(-1, "504 gateway timeout"), false, true},
        classifyCase{"t12", node(-32005, "daily limit exceeded"), false, true},
        classifyCase{"t13", node(-1, "server busy"), false, true},
        classifyCase{"t14", node(-1, "please Try Again"), false, true},
        classifyCase{"t15", node(-1, "missing trie node abc"), false, true},
        classifyCase{"t16", node(-1, "header not found"), false, true},
        classifyCase{"transient_text_only_in_data", node(-1, "failed", "timeout"), false, false}),
    caseName());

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
    rpcErr e{c.code, c.message, c.data};
    EXPECT_EQ(classifyRefusal(e), c.kind) << c.message;
    EXPECT_EQ(rpcError(e).kind, c.kind) << c.message;
  }
}

}  // namespace
