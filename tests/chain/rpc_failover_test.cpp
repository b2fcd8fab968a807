// rpcOnce and rpc against scripted nodes: the wire format, bad bodies and bodies past
// the cap, the fail-over walk and its cursor, and the final answers that end it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "chain/rpc.hpp"
#include "chain/rpc_errors.hpp"
#include "scripted_node.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

// Runs RpcClient against scripted HTTP nodes and checks two things: what the caller gets back and
// how many requests each node received. A client with one endpoint shows the error of an answer
// itself; a client with a bad node in front of a good one shows whether that answer moves the walk
// on. The counts also expose the cursor, which a client keeps between calls, so the order of calls
// within a test matters. Every table case builds its own nodes and clients, so neither counts nor
// cursor carry over.
ScriptedNode::Script always(NodeReply reply) {
  return [reply](const std::string&, const nlohmann::json&) { return reply; };
}

// Compares the body as raw text, not as parsed JSON, so a change of member order or spacing fails.
// The members come in alphabetical order. The id is 1 in both calls rather than counting up, and
// null params are sent as null, not left out.
TEST(RpcOnce, SendsTheRequestDocumentInMemberOrder) {
  ScriptedNode node(always(result("0x38")));
  RpcClient client(endpointsConfig({node.url()}));
  ASSERT_TRUE(client.rpc("eth_chainId", nullptr));
  ASSERT_TRUE(client.rpc("eth_getBlockByNumber", nlohmann::json::array({"latest", false})));
  auto calls = node.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":null})");
  EXPECT_EQ(calls[1].body,
            R"({"id":1,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["latest",false]})");
}

// One reply that the client must refuse. The error text also selects the expected kind: with a
// text the failure is badAnswer and must carry exactly that text, without one it is transport and
// the wording is not checked.
struct BodyCase {
  const char* name;
  NodeReply reply;
  std::string error;  // empty: the node is not reached by this text (a transport error)
};

class MalformedAnswer : public ::testing::TestWithParam<BodyCase> {};

// A depth of 3 gives [[[]]]. The brackets balance, so the text is valid JSON and only its depth
// can be the reason to refuse it.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Left open on purpose: whoever uses it adds the value and the closing brace.
const std::string resultHead = R"({"jsonrpc":"2.0","id":1,"result":)";

// The answer "0x38" with blanks after it, to a body of exactly `size` bytes.
NodeReply answerOfSize(std::size_t size) {
  // The document is 40 bytes long, so a size of 100 adds 60 blanks. Blanks after a JSON document
  // are legal, which leaves the size as the only thing to judge. The size must not be below the
  // document's own length, or the unsigned subtraction wraps round.
  const std::string doc = resultHead + R"("0x38"})";
  return padded(doc, size - doc.size(), ' ', "");
}

// An array of `count` zeros.
std::string zeros(std::size_t count) {
  // The first zero is written before the loop, which adds the other count - 1 with their commas: 3
  // gives [0,0,0]. A count of 0 would still give one zero.
  std::string list = "[0";
  for (std::size_t i = 1; i < count; ++i) list += ",0";
  return list + "]";
}

TEST_P(MalformedAnswer, IsAnErrorAndMovesOn) {
  const auto& c = GetParam();
  ScriptedNode bad(always(c.reply));
  ScriptedNode good(always(result("0x38")));
  RpcClient alone(endpointsConfig({bad.url()}));
  auto once = alone.rpc("eth_chainId", nullptr);
  ASSERT_FALSE(once);
  // Some bodies carry words such as "nonce too low" that would end the walk in a well-formed
  // error. With a code or message of the wrong type they must not be taken as the node's verdict,
  // so the rpc part stays empty.
  EXPECT_FALSE(once.error().rpc);
  EXPECT_TRUE(isTransient(once.error()));
  EXPECT_EQ(once.error().kind, c.error.empty() ? RpcFailure::transport : RpcFailure::badAnswer);
  if (!c.error.empty()) {
    EXPECT_EQ(once.error().text, c.error);
  }
  // A body past the cap ends its transfer as it arrives, a bad answer rather than the request's
  // time limit: the node is left after the cap and what the sockets' buffers took, a few MiB.
  EXPECT_LT(bad.paddedBytesSent(), std::uint64_t{64} << 20);

  // The same reply again, now with a second node behind it. The value 0x38, which is 56, can only
  // come from the good node, so reading it proves that the walk went past the bad one.
  RpcClient both(endpointsConfig({bad.url(), good.url()}));
  auto walked = both.rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(walked) << walked.error().text;
  EXPECT_EQ(*walked, 56);
}

// A body that cannot be used is reported by its HTTP status, even when that is 200. The code
// 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer. The list of 131072
// zeros is only 262145 bytes of text, and its expected error is the status text rather than the
// size text, so the number of values is what refuses it. The size text names the cap in MiB, hence
// the shift by 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAnswer,
    ::testing::Values(
        BodyCase{"html_page", raw(502, "<html><body>502 Bad Gateway</body></html>"),
                 fmt::format(zh::nodeHttpStatus, 502)},
        BodyCase{"empty_body", raw(200, ""), fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"array", raw(200, "[1,2]"), fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"bare_string", raw(200, "\"0x38\""), fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"json_null", raw(200, "null"), fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"error_is_text", raw(200, R"({"error":"boom"})"), fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"code_is_text", raw(200, R"({"error":{"code":"3","message":"execution reverted"}})"),
                 fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"code_too_wide", raw(200, R"({"error":{"code":1e30,"message":"nonce too low"}})"),
                 fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"code_above_int64",
                 raw(200, R"({"error":{"code":18446744073709551615,"message":"nonce too low"}})"),
                 fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"message_is_number", raw(200, R"({"error":{"code":3,"message":5}})"),
                 fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"cut_json", raw(200, R"({"jsonrpc":"2.0","id":1,"result":"0x3)"),
                 fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"nested_deep", raw(200, R"({"result":)" + nested(100000) + "}"),
                 fmt::format(zh::nodeHttpStatus, 200)},
        // Refused before decoding, which would cost far more memory than its text.
        BodyCase{"too_many_values", raw(200, R"({"result":)" + zeros(std::size_t{1} << 17) + "}"),
                 fmt::format(zh::nodeHttpStatus, 200)},
        BodyCase{"dropped_half_way", truncated(R"({"jsonrpc":"2.0","id":1,"result":"0x38"})"), ""},
        BodyCase{"one_past_the_cap", answerOfSize(maxAnswerBytes + 1),
                 fmt::format(zh::nodeAnswerTooLarge, maxAnswerBytes >> 20)},
        BodyCase{"gigabyte_of_zeros", padded(resultHead + R"("0x)", std::uint64_t{1} << 30, '0', R"("})"),
                 fmt::format(zh::nodeAnswerTooLarge, maxAnswerBytes >> 20)}),
    CaseName());

// A body of exactly the cap's size is read whole.
TEST(RpcOnce, AnswerAtTheCapIsRead) {
  // The same document as the one_past_the_cap case with one blank fewer. Together the two pin the
  // cap as inclusive, so an off-by-one in either direction fails.
  ScriptedNode node(always(answerOfSize(maxAnswerBytes)));
  RpcClient client(endpointsConfig({node.url()}));
  auto id = client.rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(*id, 56);
}

// A well-formed error object outranks the HTTP status: with a 500 the caller still gets the node's
// code and message, not the status text that the html_page case gets for its 502.
TEST(RpcOnce, ErrorDocumentCountsWhateverTheStatus) {
  ScriptedNode node(
      always(raw(500, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"nonce too low"}})")));
  RpcClient client(endpointsConfig({node.url()}));
  auto r = client.rpc("eth_sendRawTransaction", nlohmann::json::array({"0x00"}));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().rpc);
  EXPECT_EQ(r.error().rpc->code, -32000);
  EXPECT_EQ(r.error().text, "nonce too low");
}

// An object with neither result nor error is a success for rpc, with an empty text. That differs
// from a result of null, which rpc passes on as the text null. The typed reader cannot make a
// string of it and fails with a message of its own.
TEST(RpcOnce, EmptyObjectIsAnEmptyResult) {
  ScriptedNode node(always(raw(200, "{}")));
  RpcClient client(endpointsConfig({node.url()}));
  auto r = client.rpc("eth_chainId", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  auto s = client.rpcString("eth_chainId", nullptr);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().text.empty());
}

// null, "" and "0x" where a quantity is due say nothing: a bad answer, asked of the next node,
// and an error when no node says more, never the number 0. A raw result passes as it came.
TEST(TypedReaders, NullOrNoDigitsIsABadAnswerNeverZero) {
  for (const nlohmann::json& said : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("0x")}) {
    SCOPED_TRACE(said.dump());
    ScriptedNode bad(always(result(said)));
    ScriptedNode good(always(result("0x3b9aca00")));
    RpcClient alone(endpointsConfig({bad.url()}));
    auto raw = alone.rpc("eth_gasPrice", nullptr);
    ASSERT_TRUE(raw);
    // The raw result is the JSON text of the value, so an empty string comes back as two quote
    // characters, not as nothing.
    EXPECT_EQ(*raw, said.dump());
    auto b = alone.rpcBig("eth_gasPrice", nullptr);
    ASSERT_FALSE(b) << b->get_str();
    EXPECT_EQ(b.error().text, zh::nodeNumberNotHex);
    EXPECT_TRUE(isTransient(b.error()));

    RpcClient walk(endpointsConfig({bad.url(), good.url()}));
    auto walked = walk.rpcBig("eth_gasPrice", nullptr);
    ASSERT_TRUE(walked) << walked.error().text;
    EXPECT_EQ(*walked, 1000000000);
    // The node that answered well is asked first from now on.
    EXPECT_TRUE(walk.rpcBig("eth_gasPrice", nullptr));
    // The bad node was asked by alone.rpc, by alone.rpcBig and by the first walk, which makes 3.
    // The good one answered both walks. A cursor that went back to the start would make these 4
    // and 2.
    EXPECT_EQ(bad.count(), 3u);
    EXPECT_EQ(good.count(), 2u);
  }
}

// rpcString is less strict than rpcBig: both refuse null, but "0x" is an acceptable text while it
// is no number.
TEST(TypedReaders, NullTextIsABadAnswer) {
  ScriptedNode bad(always(result(nullptr)));
  ScriptedNode good(always(result("0x")));
  RpcClient alone(endpointsConfig({bad.url()}));
  auto s = alone.rpcString("eth_call", nullptr);
  ASSERT_FALSE(s) << *s;
  EXPECT_TRUE(isTransient(s.error()));
  // "0x" is empty data, a text like any other.
  RpcClient walk(endpointsConfig({bad.url(), good.url()}));
  auto walked = walk.rpcString("eth_call", nullptr);
  ASSERT_TRUE(walked) << walked.error().text;
  EXPECT_EQ(*walked, "0x");
}

// The result has two layers. An outer failure means that the node gave no usable answer; an inner
// empty optional means that it said null, so there is no such transaction. If "", "0x" or a
// missing result came back as the inner one, a caller would take a faulty answer as proof that a
// transaction does not exist.
TEST(TypedReaders, FindSaysNotThereOnlyForNull) {
  struct Case {
    NodeReply answer;
    bool ok;
    bool found;
  } cases[] = {
      {result(nullptr), true, false}, {result({{"hash", "0x01"}}), true, true}, {result(""), false, false},
      {result("0x"), false, false},   {raw(200, "{}"), false, false},
  };
  for (const auto& c : cases) {
    ScriptedNode node(always(c.answer));
    RpcClient client(endpointsConfig({node.url()}));
    auto r = client.rpcFind("eth_getTransactionByHash", nlohmann::json::array({"0x01"}));
    ASSERT_EQ(r.has_value(), c.ok) << c.answer.body;
    if (r) {
      EXPECT_EQ(r->has_value(), c.found) << c.answer.body;
    }
  }
}

// One JSON value as a node's result and what rpcBig must make of it. The expected number is text
// because 256-bit values fit no built-in integer.
struct ReaderCase {
  const char* name;
  nlohmann::json result;
  bool ok;
  const char* value;  // decimal, when ok
};

class RpcBig : public ::testing::TestWithParam<ReaderCase> {};

// There is one endpoint only, so a refused value surfaces as an error instead of being covered by
// another node's answer.
TEST_P(RpcBig, ReadsQuantities) {
  const auto& c = GetParam();
  ScriptedNode node(always(result(c.result)));
  RpcClient client(endpointsConfig({node.url()}));
  auto b = client.rpcBig("eth_gasPrice", nullptr);
  ASSERT_EQ(b.has_value(), c.ok) << (b ? b->get_str() : b.error().text);
  if (c.ok) {
    EXPECT_EQ(b->get_str(), c.value);
  }
}

// The limit is the width of 256 bits: 64 digits f are 2^256 - 1 and pass, while a 1 with 64 zeros
// is 2^256 and is refused. The prefix is optional, and prefix and digits may be in either case:
// 0XfF is 15 * 16 + 15 = 255. Blanks and a minus sign need their own cases because GMP's text
// parser accepts both.
INSTANTIATE_TEST_SUITE_P(
    Cases, RpcBig,
    ::testing::Values(ReaderCase{"gwei", "0xb2d05e00", true, "3000000000"},
                      ReaderCase{
                          "max_256", "0x" + std::string(64, 'f'), true,
                          "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
                      ReaderCase{"wider_than_256", "0x1" + std::string(64, '0'), false, ""},
                      ReaderCase{"no_prefix", "ff", true, "255"},
                      ReaderCase{"capital_prefix_mixed_digits", "0XfF", true, "255"},
                      ReaderCase{"no_digits", "0x", false, ""}, ReaderCase{"empty_text", "", false, ""},
                      ReaderCase{"null", nullptr, false, ""}, ReaderCase{"blank_digit", "0x 1", false, ""},
                      ReaderCase{"sign", "0x-1", false, ""}, ReaderCase{"bad_digit", "0xg", false, ""},
                      ReaderCase{"bad_digit_after_good", "0x38z", false, ""},
                      ReaderCase{"double_prefix", "0x0x1", false, ""},
                      ReaderCase{"number_not_text", 5, false, ""},
                      ReaderCase{"object", nlohmann::json::object(), false, ""}),
    CaseName());

// An error answer and whether it settles the request. When final is true the caller gets that
// error at once; otherwise the walk asks the next node.
struct FinalCase {
  const char* name;
  long long code;
  const char* message;
  bool final;
};

class FailOver : public ::testing::TestWithParam<FinalCase> {};

TEST_P(FailOver, FinalAnswersAreNotAskedElsewhere) {
  const auto& c = GetParam();
  ScriptedNode first(always(rpcError(c.code, c.message)));
  ScriptedNode second(always(result("0x1")));
  RpcClient client(endpointsConfig({first.url(), second.url()}));
  auto r = client.rpc("eth_sendRawTransaction", nlohmann::json::array({"0x00"}));
  EXPECT_EQ(first.count(), 1u);
  if (c.final) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.message);
    EXPECT_EQ(second.count(), 0u);
  } else {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(second.count(), 1u);
  }
  // A final answer leaves the cursor on the first endpoint: the next call starts there.
  (void)client.rpc("eth_chainId", nullptr);
  // After an error that is not final the second node has answered and holds the cursor, so the
  // first one stays at its single request.
  EXPECT_EQ(first.count(), c.final ? 2u : 1u);
}

// Code -32000 appears with both outcomes, so the message has to decide: "nonce too low" ends the
// walk, "header not found" does not. Letter case does not matter, and a revert is recognised with
// a reason after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailOver,
    ::testing::Values(FinalCase{"code3", 3, "execution reverted", true},
                      FinalCase{"revert_in_message", -32000, "Execution Reverted: paused", true},
                      FinalCase{"nonce", -32000, "nonce too low", true},
                      FinalCase{"nonce_upper", -32000, "Nonce Too High", true},
                      FinalCase{"insufficient", -32000, "insufficient funds for gas * price + value", true},
                      FinalCase{"already_known", -32000, "already known", true},
                      FinalCase{"header_not_found", -32000, "header not found", false},
                      FinalCase{"rate_limited", -32005, "rate limit exceeded", false},
                      FinalCase{"other", -32601, "the method eth_foo does not exist", false}),
    CaseName());

TEST(FailOver, CursorFollowsTheEndpointThatAnswered) {
  // Atomic because the test's thread changes them while the nodes' scripts read them on the
  // serving side.
  std::atomic<bool> bDown{false}, cDown{false};
  ScriptedNode a(always(raw(502, "<html>bad gateway</html>")));
  ScriptedNode b([&](const std::string&, const nlohmann::json&) {
    // b fails with a JSON-RPC error and c, below, with an HTTP status, so the cursor is shown to
    // move on after both kinds of failure.
    return bDown ? rpcError(-32000, "upstream unavailable") : result("0xb");
  });
  ScriptedNode c(
      [&](const std::string&, const nlohmann::json&) { return cDown ? raw(503, "busy") : result("0xc"); });
  RpcClient client(endpointsConfig({a.url(), b.url(), c.url()}));

  // a fails, b answers: the next call starts at b.
  EXPECT_EQ(*client.rpcBig("eth_chainId", nullptr), 0xb);
  EXPECT_EQ(*client.rpcBig("eth_chainId", nullptr), 0xb);
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(b.count(), 2u);

  // b fails, c answers: the walk moved on and stays at c.
  bDown = true;
  EXPECT_EQ(*client.rpcBig("eth_chainId", nullptr), 0xc);
  EXPECT_EQ(*client.rpcBig("eth_chainId", nullptr), 0xc);
  // The third request to b is the one that failed; the second call went straight to c.
  EXPECT_EQ(b.count(), 3u);
  EXPECT_EQ(c.count(), 2u);

  // c fails: the walk wraps round to a (fails), then b (answers again).
  cDown = true;
  bDown = false;
  EXPECT_EQ(*client.rpcBig("eth_chainId", nullptr), 0xb);
  // One call made a whole lap of the list, from c through a to b, and added exactly one request to
  // each.
  EXPECT_EQ(c.count(), 3u);
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(b.count(), 4u);
}

// Run in both orders, so the error returned is shown to depend on the place in the walk and not on
// its kind: an HTTP status in one order, a node's message in the other.
TEST(FailOver, AllFailingGivesTheLastError) {
  ScriptedNode a(always(rpcError(-32000, "first node down")));
  ScriptedNode b(always(raw(503, "<html>service unavailable</html>")));
  RpcClient ab(endpointsConfig({a.url(), b.url()}));
  auto r = ab.rpc("eth_chainId", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, fmt::format(zh::nodeHttpStatus, 503));
  // One request to each node: the walk ends after a single lap and does not start over.
  EXPECT_EQ(a.count() + b.count(), 2u);

  // A new client, so its cursor starts at the head of its own list, which is b here.
  RpcClient ba(endpointsConfig({b.url(), a.url()}));
  r = ba.rpc("eth_chainId", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "first node down");
}

// Relies on nothing listening on loopback port 1, so the connection is refused before any HTTP is
// exchanged.
TEST(FailOver, RefusedConnectionIsATransportError) {
  ScriptedNode good(always(result("0x38")));
  RpcClient refused(endpointsConfig({"http://127.0.0.1:1/"}));
  auto r = refused.rpc("eth_chainId", nullptr);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().rpc);
  EXPECT_TRUE(isTransient(r.error()));

  RpcClient walk(endpointsConfig({"http://127.0.0.1:1/", good.url()}));
  EXPECT_EQ(*walk.rpcBig("eth_chainId", nullptr), 56);
}

// A node that accepts the request and then says nothing: the request limit ends the wait
// and the walk moves on. The stall is bounded, and cut short once the test is done.
TEST(FailOver, StalledNodeFailsAfterTheLimitAndTheWalkMovesOn) {
  std::atomic<bool> released{false};
  ScriptedNode stalled([&](const std::string&, const nlohmann::json&) {
    // At most 100 waits of 50 ms, so 5 s, far beyond the 300 ms limit set below.
    for (int i = 0; i < 100 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return result("0x1");
  });
  ScriptedNode steady(always(result("0x38")));
  // Declared after the nodes and so destroyed before them: the flag is set while the stalled
  // script may still be waiting, also when an ASSERT leaves the test early. The flag itself is
  // declared before the nodes and outlives them.
  struct ReleaseAtEnd {
    std::atomic<bool>& flag;
    ~ReleaseAtEnd() { flag = true; }
  } release{released};

  auto limited = [](std::vector<std::string> urls) {
    RpcConfig config = endpointsConfig(urls);
    config.limits = HttpLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
    return config;
  };

  RpcClient alone(limited({stalled.url()}));
  auto r = alone.rpc("eth_chainId", nullptr);
  ASSERT_FALSE(r) << *r;
  EXPECT_FALSE(r.error().rpc);
  EXPECT_TRUE(isTransient(r.error()));
  // The limit ends the request without a second try at the same node.
  EXPECT_EQ(stalled.count(), 1u);

  RpcClient walk(limited({stalled.url(), steady.url()}));
  auto walked = walk.rpcBig("eth_chainId", nullptr);
  ASSERT_TRUE(walked) << walked.error().text;
  EXPECT_EQ(*walked, 56);
  EXPECT_EQ(stalled.count(), 2u);
  EXPECT_EQ(steady.count(), 1u);
}

// The price can come only from steady, while both nodes give the same chain id. Whatever the
// shared cursor does between threads, each method therefore has one right value, 5 or 56, and an
// answer handed to the wrong caller shows up.
TEST(FailOver, ConcurrentCallersShareTheClient) {
  ScriptedNode flaky([](const std::string& method, const nlohmann::json&) {
    return method == "eth_gasPrice" ? raw(502, "<html/>") : result("0x38");
  });
  ScriptedNode steady([](const std::string& method, const nlohmann::json&) {
    return method == "eth_gasPrice" ? result("0x5") : result("0x38");
  });
  RpcClient client(endpointsConfig({flaky.url(), steady.url()}));
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  // Six threads with 15 calls each make 90 requests. The parity of t + i makes neighbouring
  // threads ask for different methods at the same step.
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const char* method = (t + i) % 2 ? "eth_gasPrice" : "eth_chainId";
        auto v = client.rpcBig(method, nullptr);
        if (!v || *v != ((t + i) % 2 ? 5 : 56)) ++wrong;
      }
    });
  // Joined before the count is read and before the client and nodes, which the threads use by
  // reference, go out of scope.
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
