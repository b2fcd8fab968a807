// Random and mangled node answers against the JSON-RPC answer parsing: every
// answer ends in a value or an error, never a crash, an exception or a hang.
// Each run draws a fresh seed (printed; CAIRN_FUZZ_SEED repeats one) and also
// replays the seeds kept in rpc_answer_seeds.txt.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "chain/reads.hpp"
#include "chain/rpc.hpp"
#include "chain/tx_send.hpp"
#include "scripted_node.hpp"

namespace cairn {
namespace {

using Json = nlohmann::json;

constexpr int answersPerSeed = 120;

constexpr Address someAddr = "0x00000000000000000000000000000000000c0ffe"_address;

/// Answers of the shapes nodes really give, the starting points of the mutations.
const std::vector<std::string>& wellFormed() {
  static const std::vector<std::string> bodies = {
      R"({"jsonrpc":"2.0","id":1,"result":"0x1"})",
      R"({"jsonrpc":"2.0","id":1,"result":null})",
      R"({"jsonrpc":"2.0","id":1,"result":"0x"})",
      R"({"jsonrpc":"2.0","id":1,"result":{"status":"0x1","gasUsed":"0x5208","blockNumber":"0x2a"}})",
      R"({"jsonrpc":"2.0","id":1,"result":{"number":"0x10","timestamp":"0x5f5e100","hash":"0xab"}})",
      R"({"jsonrpc":"2.0","id":1,"result":"0x0000000000000000000000000000000000000000000000000000000000000020"})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":3,"message":"execution reverted","data":"0x08c379a0"}})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32005,"message":"rate limit exceeded"}})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"nonce too low","data":{"x":[1,2]}}})",
      R"([{"jsonrpc":"2.0","id":1,"result":"0x0"}])",
      R"({"jsonrpc":"2.0","id":1,"result":"0x)" + std::string(80, 'f') + R"("})",
      "<html><body>502 Bad Gateway</body></html>",
      "",
      "null",
      "{}",
  };
  return bodies;
}

/// Pieces that parsers trip over: structure, odd numbers, bad UTF-8, escapes.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      "{",
      "}",
      "[",
      "]",
      "\"",
      ",",
      ":",
      "null",
      "true",
      "0x",
      "-1",
      "1e999",
      "-0",
      "0x-1",
      "\\u0000",
      "\\ud800",
      "\xff",
      "\xc3\x28",
      std::string(1, '\0'),
      "\"result\":",
      "\"error\":",
      "\"code\":",
      "99999999999999999999999",
      std::string(4000, '['),
      std::string(300, '9'),
      "0x" + std::string(65, 'f'),
  };
  return p;
}

/// A JSON value of random type, for swapping into a well-formed answer.
Json randomValue(std::mt19937_64& g) {
  switch (g() % 8) {
    case 0:
      return nullptr;
    case 1:
      return static_cast<std::int64_t>(g());
    case 2:
      return -1.5e300;
    case 3:
      return g() % 2 == 0;
    case 4:
      return "0x" + std::to_string(g());
    case 5:
      return Json::array({1, "a", nullptr});
    case 6:
      return Json::object({{"status", "0xzz"}, {"blockNumber", 7}});
    default:
      return std::string(g() % 40, 'x');
  }
}

/// Replaces a random member or element (at any depth) of a document with a random value.
void swapLeaf(Json& doc, std::mt19937_64& g) {
  Json* at = &doc;
  while ((at->is_object() || at->is_array()) && !at->empty() && g() % 3 != 0) {
    auto it = at->begin();
    std::advance(it, static_cast<long>(g() % at->size()));
    at = &*it;
  }
  *at = randomValue(g);
}

std::string mutate(std::string body, std::mt19937_64& g) {
  const int steps = static_cast<int>(g() % 5);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = body.empty() ? 0 : g() % (body.size() + 1);
    switch (g() % 6) {
      case 0:
        if (!body.empty()) body[g() % body.size()] = static_cast<char>(g());
        break;
      case 1:
        body.insert(at, pieces()[g() % pieces().size()]);
        break;
      case 2:
        body.erase(at, g() % 16);
        break;
      case 3:
        body = body.substr(0, at);
        break;
      case 4:
        body.insert(at, body.substr(at, g() % 32));
        break;
      default: {
        Json doc = Json::parse(body, nullptr, false);
        if (doc.is_discarded()) break;
        swapLeaf(doc, g);
        body = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
  }
  return body;
}

/// A node whose answer the test sets before each request.
class MangledNode {
 public:
  MangledNode()
      : node_([this](const std::string&, const Json&) {
          std::lock_guard lock(mu_);
          return reply_;
        }) {}
  void answer(testing::NodeReply r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  [[nodiscard]] std::string url() const { return node_.url(); }

 private:
  std::mutex mu_;
  testing::NodeReply reply_;  // guarded by mu_
  testing::ScriptedNode node_;
};

/// A failed request must say why.
template <typename T>
void explained(const Result<T>& r, const char* what) {
  if (!r) {
    EXPECT_FALSE(r.error().text.empty()) << what;
  }
}

/// Every parsing entry point, each asked once with the node's current answer. A value
/// must be one the caller can act on; an error must say something.
void askEverything(RpcClient& rpc, const std::string& url) {
  auto once = rpc.rpcOnce(url, "eth_getTransactionReceipt", Json::array({"0x01"}));
  if (once) {
    auto mined = parseReceipt("0x01", *once);
    if (mined && *mined) {
      EXPECT_EQ((*mined)->hash, "0x01");
    }
  }
  explained(once, "once");
  auto big = rpc.rpcBig("eth_gasPrice", nullptr);
  if (big) {
    EXPECT_GE(sgn(*big), 0);
    EXPECT_LE(mpz_sizeinbase(big->get_mpz_t(), 2), 256u);
  }
  explained(big, "big");
  auto text = rpc.rpcString("eth_chainId", nullptr);
  explained(text, "text");
  auto head = getBlock(rpc, "latest");
  explained(head, "head");
  auto gas = estimateGas(rpc, someAddr, someAddr, Bytes{1, 2, 3, 4});
  explained(gas, "gas");
  auto call = ethCallAt(rpc, someAddr, someAddr, Bytes{1, 2, 3, 4}, BlockSel(std::uint64_t{7}));
  explained(call, "call");
}

void runSeed(std::uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  MangledNode node;
  RpcConfig config = testing::endpointsConfig({node.url()});
  // A cut body must end in an error at the limit, never a wait.
  config.limits = HttpLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  RpcClient rpc(std::move(config));
  static constexpr int statuses[] = {200, 200, 200, 200, 204, 400, 429, 500, 502};
  for (int i = 0; i < answersPerSeed; ++i) {
    std::string body = mutate(wellFormed()[g() % wellFormed().size()], g);
    const int status = statuses[g() % std::size(statuses)];
    node.answer(g() % 16 == 0 ? testing::truncated(body) : testing::raw(status, body));
    SCOPED_TRACE("answer " + std::to_string(status) + ": " + body.substr(0, 300));
    EXPECT_NO_THROW(askEverything(rpc, node.url()));
    // The pure parser straight on the body, without the transport's checks in front.
    EXPECT_NO_THROW((void)parseReceipt("0x01", body));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(RpcAnswerFuzz, KeptSeeds) {
  std::ifstream in(std::string(CAIRN_SOURCE_DIR) + "/tests/chain/rpc_answer_seeds.txt");
  ASSERT_TRUE(in) << "rpc_answer_seeds.txt missing";
  std::string line;
  int replayed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    runSeed(std::stoull(line));
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

TEST(RpcAnswerFuzz, FreshSeed) {
  const char* fixed = std::getenv("CAIRN_FUZZ_SEED");
  std::uint64_t seed = fixed ? std::stoull(fixed) : std::random_device{}();
  std::cout << "rpc answer fuzz seed " << seed << " (CAIRN_FUZZ_SEED=" << seed << " repeats it)\n";
  runSeed(seed);
}

}  // namespace
}  // namespace cairn
