// The fault proxy against a small node of the test's own, driven by a plain HTTP
// client: each fault does what it says, scripting per method and per count picks
// the right requests, held answers come back in swapped order, and a stop ends
// every stall and hold.

#include "fault_proxy.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/hex.hpp"
#include "base/keccak.hpp"

using namespace cairn::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The node's pending count for every address.
constexpr const char* nodeCount = "0x7";

/// A node that answers every method at once: the pending count `nodeCount`, any other
/// method "seen METHOD PARAMS"; a batch element by element. It counts what reaches it.
class Node {
 public:
  // The port is bound before the thread starts, so url() holds a real port as soon as the
  // constructor returns. The wait for is_running() lets the destructor's stop() find a server that
  // is running; otherwise the join could wait on a listener that started after the stop.
  Node() {
    // One request per connection: the server closes it after the answer, so no worker sits on an
    // idle connection when the node is stopped.
    server_.set_keep_alive_max_count(1);
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // A body that is not JSON throws here, before it is recorded, so bodies() holds parsable
      // requests.
      auto doc = json::parse(req.body);
      {
        // The handler runs on the server's threads while the test reads bodies() on its own. The
        // body is stored before the answer is made, so whoever has the answer also finds the body.
        // A batch is one entry here, whatever its number of elements.
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
      }
      if (doc.is_array()) {
        json out = json::array();
        for (const auto& e : doc) out.push_back(answerTo(e));
        res.set_content(out.dump(), "application/json");
      } else {
        res.set_content(answerTo(doc).dump(), "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Node() {
    // The stop makes listen_after_bind() return, which lets the join end. The thread has to be
    // joined before the members go, as destroying a joinable std::thread terminates the program.
    server_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rpc"; }
  /// The request bodies that reached the node, oldest first.
  [[nodiscard]] std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }

  // Static and free of state, so a test can compute the very answer the node would give and
  // compare it with what came through the proxy. The request must have "method", "params" and
  // "id", since operator[] on a const json does not allow a missing key.
  static json answerTo(const json& request) {
    const auto method = request["method"].get<std::string>();
    // Params are dumped as JSON text, so a null gives "seen eth_chainId null" and a list [1] gives
    // "seen eth_chainId [1]".
    json result = method == "eth_getTransactionCount"
                      ? json(nodeCount)
                      : json("seen " + method + " " + request["params"].dump());
    return {{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}};
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
};

/// One JSON-RPC request through the proxy; the client gives up after `limit`.
httplib::Result post(const FaultProxy& proxy, const std::string& method, const json& params = nullptr,
                     int id = 1, std::chrono::milliseconds limit = 60s) {
  // A new client for each call means a new connection, so several threads can post at once, and a
  // connection the proxy dropped does not affect the next request.
  httplib::Client client("127.0.0.1", proxy.port());
  // When the limit passes without an answer, Post returns a Result that tests false, just as it
  // does for a dropped connection.
  client.set_read_timeout(limit);
  // Params left at the default are sent as an explicit "params": null, not omitted, which is what
  // the node's answerTo() relies on.
  json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  return client.Post("/", request.dump(), "application/json");
}

/// The "result" member of an answer, or a marker when there was no JSON-RPC answer.
std::string resultOf(const httplib::Result& r) {
  if (!r) return "<no answer>";
  // With exceptions turned off, a failed parse yields a discarded value. That is not an object, so
  // broken JSON takes the same marker path as a valid document without a "result".
  auto doc = json::parse(r->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("result")) return "<not json-rpc: " + r->body + ">";
  // Strings come back without their quotes and other values as JSON text: "0x7" gives 0x7 and a
  // null gives null.
  return doc["result"].is_string() ? doc["result"].get<std::string>() : doc["result"].dump();
}

const json rawTx = json::array({"0xf86b8085012a05f200825208940000000000000000000000000000000000000001"});
const json countParams = json::array({"0x00000000000000000000000000000000000000aa", "pending"});

// What the client can tell apart, which is less than what the proxy can do: a drop, a stall and a
// swallowed answer all end as noAnswer.
enum class Expect { nodeAnswer, noAnswer, statusText, notJson, nullAnswer, quantity };

// One row of the table below. The outcome seen by the client and reachesNode are separate on
// purpose: a swallowed answer leaves the client with nothing although the node has the request.
struct FaultCase {
  const char* name;
  Fault f;
  const char* method;
  Expect outcome;
  int status;            // of the answer, when there is one
  const char* quantity;  // for expect::quantity
  bool reachesNode;
  // The kind the proxy records, which is coarser than the builder used: garbage() is recorded as
  // status, stall() as drop, and lateAnswer() as pass.
  FaultKind met;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages in
// place of the struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class EachFault : public ::testing::TestWithParam<FaultCase> {};

// Runs one row: a single request with id 7 under an always() rule, checked from three sides,
// namely the client's result, the bodies at the node and the proxy's record. The node is declared
// first so that it outlives the proxy, which forwards to it.
TEST_P(EachFault, AnswersAsScripted) {
  const auto& c = GetParam();
  Node node;
  FaultProxy proxy(node.url());
  proxy.always(c.method, c.f);
  const json params = std::string(c.method) == "eth_getTransactionCount" ? countParams : rawTx;

  // The client waits out a stall only until its own limit of 300 ms.
  auto r = post(proxy, c.method, params, 7, c.f.delay >= 1min ? 300ms : 60s);

  switch (c.outcome) {
    case Expect::noAnswer:
      // The streamed text is evaluated only when the expectation fails, which is when there is a
      // result to dereference.
      EXPECT_FALSE(r) << "answered " << r->status << " " << r->body;
      break;
    case Expect::nodeAnswer:
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200);
      // Compared as text, so the proxy has to hand the node's answer on unchanged, even when it
      // comes late.
      EXPECT_EQ(r->body, Node::answerTo({{"id", 7}, {"method", c.method}, {"params", params}}).dump());
      break;
    case Expect::statusText:
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, c.status);
      EXPECT_TRUE(r->body.starts_with(std::to_string(c.status) + " ")) << r->body;
      // The number alone would be valid JSON; the words after it make the parse fail, as it
      // accepts nothing after the first value.
      EXPECT_TRUE(json::parse(r->body, nullptr, false).is_discarded()) << r->body;
      break;
    case Expect::notJson:
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200);
      EXPECT_TRUE(json::parse(r->body, nullptr, false).is_discarded()) << r->body;
      break;
    case Expect::nullAnswer:
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200);
      // The keys are in alphabetical order because nlohmann::json sorts them when it dumps an
      // object. The id must be the request's own 7.
      EXPECT_EQ(r->body, R"({"id":7,"jsonrpc":"2.0","result":null})");
      break;
    case Expect::quantity:
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200);
      // Compared as parsed JSON, so key order and spacing do not matter here, but an extra member
      // would fail the case.
      EXPECT_EQ(json::parse(r->body), (json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", c.quantity}}));
      break;
  }

  // A client that gave up may have left before the proxy had read its request.
  while (proxy.count() == 0) std::this_thread::sleep_for(1ms);
  // For a swallowed answer the count is settled too: the proxy closes the connection only after it
  // has forwarded, and the node stores a body before it answers.
  EXPECT_EQ(node.bodies().size(), c.reachesNode ? 1u : 0u);
  auto calls = proxy.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, c.method);
  EXPECT_EQ(calls[0].params, params);
  EXPECT_EQ(calls[0].id, 7);
  EXPECT_EQ(calls[0].nth, 1u);
  EXPECT_EQ(calls[0].met, c.met);
  EXPECT_EQ(calls[0].forwarded, c.reachesNode);
  // Rows that stop at the proxy leave bodies() empty, so the first body may be read only under
  // this condition.
  if (c.reachesNode) {
    EXPECT_EQ(node.bodies()[0], calls[0].body);
  }
  // The stalled case ends here: the proxy's stop must cut its ten minutes short.
}

// Fills the status column of rows that expect no answer; the noAnswer branch does not read it.
constexpr int none = 0;

// Each row pairs a fault with what client, node and record must show. The stale rows follow from
// the node's 0x7: 7 less 2 is 0x5, and 7 less 9 stops at 0x0 where an unsigned subtraction would
// wrap. The last argument turns the row's name into the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EachFault,
    ::testing::Values(FaultCase{"pass_through", passThrough(), "eth_sendRawTransaction", Expect::nodeAnswer,
                                200, "", true, FaultKind::pass},
                      FaultCase{"drop", dropConnection(), "eth_sendRawTransaction", Expect::noAnswer, none,
                                "", false, FaultKind::drop},
                      FaultCase{"status_429", httpStatus(429), "eth_sendRawTransaction", Expect::statusText,
                                429, "", false, FaultKind::status},
                      FaultCase{"status_500", httpStatus(500), "eth_getTransactionCount", Expect::statusText,
                                500, "", false, FaultKind::status},
                      FaultCase{"status_503", httpStatus(503), "eth_sendRawTransaction", Expect::statusText,
                                503, "", false, FaultKind::status},
                      FaultCase{"garbage", garbage(), "eth_sendRawTransaction", Expect::notJson, 200, "",
                                false, FaultKind::status},
                      FaultCase{"cut_json", garbage(R"({"jsonrpc":"2.0","id":7,"resu)"),
                                "eth_getTransactionCount", Expect::notJson, 200, "", false,
                                FaultKind::status},
                      FaultCase{"null_result", nullResult(), "eth_getTransactionCount", Expect::nullAnswer,
                                200, "", false, FaultKind::result},
                      FaultCase{"no_digits", fixedResult("0x"), "eth_gasPrice", Expect::quantity, 200, "0x",
                                false, FaultKind::result},
                      FaultCase{"stall", stall(10min), "eth_sendRawTransaction", Expect::noAnswer, none, "",
                                false, FaultKind::drop},
                      FaultCase{"swallow_answer", swallowAnswer(), "eth_sendRawTransaction", Expect::noAnswer,
                                none, "", true, FaultKind::drop},
                      FaultCase{"late_answer", lateAnswer(20ms), "eth_sendRawTransaction", Expect::nodeAnswer,
                                200, "", true, FaultKind::pass},
                      FaultCase{"fixed_count", fixedCount(3), "eth_getTransactionCount", Expect::quantity,
                                200, "0x3", false, FaultKind::count},
                      FaultCase{"stale_count", staleCount(2), "eth_getTransactionCount", Expect::quantity,
                                200, "0x5", true, FaultKind::count},
                      FaultCase{"stale_count_floors_at_zero", staleCount(9), "eth_getTransactionCount",
                                Expect::quantity, 200, "0x0", true, FaultKind::count}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// Faulted and plain methods alternate, so a rule that leaked to another method, or wore off after
// one use, would show.
TEST(Scripting, FaultsOnlyTheScriptedMethod) {
  Node node;
  FaultProxy proxy(node.url());
  proxy.always("eth_sendRawTransaction", dropConnection());

  EXPECT_EQ(resultOf(post(proxy, "eth_chainId")), "seen eth_chainId null");
  EXPECT_EQ(resultOf(post(proxy, "eth_sendRawTransaction", rawTx)), "<no answer>");
  EXPECT_EQ(resultOf(post(proxy, "eth_getTransactionCount", countParams)), nodeCount);
  EXPECT_EQ(resultOf(post(proxy, "eth_sendRawTransaction", rawTx)), "<no answer>");

  // The order is fixed because post() returns before the next request is sent. Two of four
  // requests arrive here, while the proxy's own count includes the dropped ones.
  auto bodies = node.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find("eth_chainId"), std::string::npos);
  EXPECT_NE(bodies[1].find("eth_getTransactionCount"), std::string::npos);
  EXPECT_EQ(proxy.count("eth_sendRawTransaction"), 2u);
  EXPECT_EQ(proxy.count(), 4u);
}

TEST(Scripting, FaultsTheNthCallOfAMethod) {
  Node node;
  FaultProxy proxy(node.url());
  // Counting is per method: the second send is the third request overall, yet it has to meet this
  // rule.
  proxy.on("eth_sendRawTransaction", 2, swallowAnswer());
  // Two times from the second on covers calls 2 and 3, so the four counts read 0x7, 0x1, 0x1, 0x7.
  proxy.on("eth_getTransactionCount", 2, fixedCount(1), 2);

  std::vector<std::string> sends, counts;
  for (int i = 0; i < 4; ++i) {
    if (i < 3) sends.push_back(resultOf(post(proxy, "eth_sendRawTransaction", rawTx)));
    counts.push_back(resultOf(post(proxy, "eth_getTransactionCount", countParams)));
  }
  const std::string seen = "seen eth_sendRawTransaction " + rawTx.dump();
  EXPECT_EQ(sends, (std::vector<std::string>{seen, "<no answer>", seen}));
  EXPECT_EQ(counts, (std::vector<std::string>{nodeCount, "0x1", "0x1", nodeCount}));

  // The swallowed transaction still reached the node; the two fixed counts did not.
  auto bodies = node.bodies();
  auto reached = [&](const char* method) {
    return std::count_if(bodies.begin(), bodies.end(),
                         [&](const std::string& b) { return b.find(method) != std::string::npos; });
  };
  // All three sends arrive, the swallowed one included, but only counts 1 and 4 of the four.
  EXPECT_EQ(reached("eth_sendRawTransaction"), 3);
  EXPECT_EQ(reached("eth_getTransactionCount"), 2);

  std::vector<std::pair<std::size_t, FaultKind>> sendCalls;
  for (const auto& c : proxy.calls())
    if (c.method == "eth_sendRawTransaction") sendCalls.emplace_back(c.nth, c.met);
  EXPECT_EQ(sendCalls, (std::vector<std::pair<std::size_t, FaultKind>>{
                           {1, FaultKind::pass}, {2, FaultKind::drop}, {3, FaultKind::pass}}));
}

TEST(Scripting, EmptyMethodCountsEveryRequest) {
  Node node;
  FaultProxy proxy(node.url());
  // The third request overall is eth_blockNumber, the first of its own method, so a per-method
  // count would not fault it.
  proxy.on("", 3, httpStatus(503));

  std::vector<int> statuses;
  for (const char* method : {"eth_chainId", "eth_gasPrice", "eth_blockNumber", "eth_chainId"}) {
    auto r = post(proxy, method);
    // A missing answer becomes -1, so it shows up as a mismatch in the list and is not
    // dereferenced.
    statuses.push_back(r ? r->status : -1);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 503, 200}));
}

TEST(Scripting, LatestRuleWinsAndClearingPassesEverything) {
  Node node;
  FaultProxy proxy(node.url());
  proxy.always("eth_chainId", httpStatus(500));
  // Both rules match call 2 and the later one wins. Calls 1 and 3 match just the older rule, so it
  // has to stay in force around the newer one.
  proxy.on("eth_chainId", 2, nullResult());

  std::vector<std::string> results;
  for (int i = 0; i < 3; ++i) results.push_back(resultOf(post(proxy, "eth_chainId")));
  proxy.clearFaults();
  results.push_back(resultOf(post(proxy, "eth_chainId")));
  EXPECT_EQ(results,
            (std::vector<std::string>{"<not json-rpc: 500 Internal Server Error>", "null",
                                      "<not json-rpc: 500 Internal Server Error>", "seen eth_chainId null"}));
}

TEST(Reorder, HeldAnswerLeavesAfterTheLaterOne) {
  Node node;
  FaultProxy proxy(node.url());
  // The bound is far beyond the client's limit of 60 seconds, so the answer can arrive in time
  // only by being released by the later request.
  proxy.on("eth_sendRawTransaction", 1, holdAnswer(10min));

  // post() blocks until the answer is there, so the held request needs a thread of its own.
  auto first =
      std::async(std::launch::async, [&] { return resultOf(post(proxy, "eth_sendRawTransaction", rawTx)); });
  // The second request goes out only once the node has the first.
  while (node.bodies().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_NE(first.wait_for(0s), std::future_status::ready) << "the held answer left before a later one came";

  // This answer leaving the proxy is what releases the held one; without it first.get() would wait
  // for the client's limit.
  EXPECT_EQ(resultOf(post(proxy, "eth_getTransactionCount", countParams)), nodeCount);
  EXPECT_EQ(first.get(), "seen eth_sendRawTransaction " + rawTx.dump());

  auto calls = proxy.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].met, FaultKind::hold);
  // Records stand in order of arrival while answered gives the order of leaving, so the swap reads
  // as 2 then 1.
  EXPECT_EQ(calls[0].answered, 2u);
  EXPECT_EQ(calls[1].answered, 1u);
}

TEST(Reorder, HeldAnswerLeavesAtItsBoundWhenNothingFollows) {
  Node node;
  FaultProxy proxy(node.url());
  // The proxy is the only one to end this wait: no later request comes, and 5 ms is far below the
  // client's limit.
  proxy.always("eth_chainId", holdAnswer(5ms));
  EXPECT_EQ(resultOf(post(proxy, "eth_chainId")), "seen eth_chainId null");
  EXPECT_EQ(proxy.calls().at(0).answered, 1u);
}

TEST(Stop, EndsStallsAndHoldsWithoutAnAnswer) {
  Node node;
  // Declared outside the block so that the proxy is destroyed while both requests are still open.
  // The lambdas hold the proxy by reference, but post() needs it just to read the port. The wait
  // at the block's end, until both requests have arrived, ensures that this is done before the
  // proxy goes.
  std::future<httplib::Result> stalled, held;
  {
    FaultProxy proxy(node.url());
    proxy.always("eth_chainId", stall(10min));
    proxy.always("eth_sendRawTransaction", holdAnswer(10min));
    // These clients would wait ten minutes; only the proxy's stop can end them sooner.
    stalled = std::async(std::launch::async, [&] { return post(proxy, "eth_chainId", nullptr, 1, 10min); });
    held = std::async(std::launch::async,
                      [&] { return post(proxy, "eth_sendRawTransaction", rawTx, 1, 10min); });
    while (proxy.count() < 2 || node.bodies().empty()) std::this_thread::sleep_for(1ms);
  }
  // Returns once the proxy's destructor has closed the connections. A stop that left a wait
  // running would hold the test up for minutes.
  auto s = stalled.get();
  auto h = held.get();
  EXPECT_FALSE(s) << s->body;
  EXPECT_FALSE(h) << h->body;
  // The held transaction had reached the node before the stop.
  EXPECT_EQ(node.bodies().size(), 1u);
}

TEST(Recording, BatchIsRecordedPerElementAndPassedThrough) {
  Node node;
  FaultProxy proxy(node.url());
  // With an empty method this rule would drop any single request, so an answer shows that batches
  // bypass the rules.
  proxy.always("", dropConnection());  // a batch is never scripted
  json batch = json::array(
      {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "eth_chainId"}, {"params", nullptr}},
       {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "eth_getTransactionCount"}, {"params", countParams}}});
  httplib::Client client("127.0.0.1", proxy.port());
  auto r = client.Post("/", batch.dump(), "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  auto answers = json::parse(r->body);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]["result"], nodeCount);

  auto calls = proxy.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "eth_chainId");
  EXPECT_EQ(calls[1].method, "eth_getTransactionCount");
  EXPECT_EQ(calls[1].params, countParams);
  EXPECT_EQ(calls[1].id, 2);
  // The batch leaves as one answer, so both records share order number 1, and each keeps the whole
  // batch text as its body.
  for (const auto& c : calls) {
    EXPECT_TRUE(c.forwarded);
    EXPECT_EQ(c.answered, 1u);
    EXPECT_EQ(c.body, batch.dump());
  }
}

TEST(Recording, CallsCarryTheirArrivalAndAreReadFromAnIndexOn) {
  Node node;
  FaultProxy proxy(node.url());
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    // The loop number travels as the parameter, which lets the tail below be recognised by
    // content.
    ASSERT_TRUE(post(proxy, "eth_chainId", json::array({i})));
    std::this_thread::sleep_for(20ms);
  }
  const auto after = std::chrono::steady_clock::now();
  auto all = proxy.calls();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_GE(all[0].at, before);
  // The next request starts only after the sleep, and sleep_for waits at least its duration, so
  // arrivals are at least 20 ms apart on the same steady clock.
  EXPECT_GE(all[1].at - all[0].at, 20ms);
  EXPECT_GE(all[2].at - all[1].at, 20ms);
  EXPECT_LE(all[2].at, after);

  auto tail = proxy.callsFrom(1);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].params, json::array({1}));
  EXPECT_EQ(tail[1].params, json::array({2}));
  // An index at the end of the list or beyond it gives an empty list, so a watcher may ask again
  // from where it stopped.
  EXPECT_TRUE(proxy.callsFrom(3).empty());
  EXPECT_TRUE(proxy.callsFrom(99).empty());
}

TEST(Recording, UnreachableNodeIsA502) {
  FaultProxy proxy("http://127.0.0.1:1/");
  auto r = post(proxy, "eth_chainId");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  // The client gets an HTTP answer from the proxy and not a closed connection, which keeps this
  // apart from a scripted drop.
  EXPECT_EQ(r->status, 502);
  // The flag is set here as well, so it shows that the proxy tried to pass the request on, not
  // that a node received it.
  EXPECT_TRUE(proxy.calls().at(0).forwarded);
}

TEST(Concurrency, EachCountIsGivenOnce) {
  Node node;
  FaultProxy proxy(node.url());
  // Which thread makes the seventh call is open; that exactly one of them does is what matters.
  proxy.on("eth_call", 7, garbage());
  constexpr int threads = 6, perThread = 5;
  std::atomic<int> garbled{0}, good{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // Each pair of thread and loop number is unique, so an answer handed to the wrong caller
        // would count as neither good nor garbled.
        auto params = json::array({t, i});
        auto result = resultOf(post(proxy, "eth_call", params));
        if (result == "seen eth_call " + params.dump())
          ++good;
        else if (result.starts_with("<not json-rpc: <html>"))
          ++garbled;
      }
    });
  // All callers must be done before the totals and the records are read.
  for (auto& c : callers) c.join();
  EXPECT_EQ(garbled.load(), 1);
  EXPECT_EQ(good.load(), threads * perThread - 1);

  // Sets drop duplicates: 30 different numbers with 1 as the smallest and 30 as the largest can
  // only be 1 to 30, with no gap and no number given twice.
  std::set<std::size_t> nths, orders;
  for (const auto& c : proxy.calls()) {
    nths.insert(c.nth);
    orders.insert(c.answered);
  }
  EXPECT_EQ(nths.size(), static_cast<std::size_t>(threads * perThread));
  EXPECT_EQ(*nths.begin(), 1u);
  EXPECT_EQ(*nths.rbegin(), static_cast<std::size_t>(threads * perThread));
  EXPECT_EQ(orders.size(), static_cast<std::size_t>(threads * perThread));
  EXPECT_EQ(*orders.begin(), 1u);
}

TEST(Broadcasts, SwallowedOneIsAnsweredWithItsHashAndNeverReachesTheNode) {
  Node node;
  FaultProxy proxy(node.url());
  proxy.on("eth_sendRawTransaction", 1, swallowBroadcast());
  // The hash is taken over the decoded bytes of the transaction, not over its hex text.
  const std::string hash = "0x" + cairn::toHex(cairn::keccak(*cairn::parseHex(rawTx[0].get<std::string>())));

  EXPECT_EQ(resultOf(post(proxy, "eth_sendRawTransaction", rawTx)), hash);
  EXPECT_TRUE(node.bodies().empty());
  // The next one passes: the rule was for the first broadcast only.
  EXPECT_EQ(resultOf(post(proxy, "eth_sendRawTransaction", rawTx)),
            "seen eth_sendRawTransaction " + rawTx.dump());
  auto calls = proxy.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].met, FaultKind::txHash);
  EXPECT_FALSE(calls[0].forwarded);
  // The short answer is kept as the full JSON-RPC body, so the hash has to be read from its
  // "result".
  EXPECT_EQ(json::parse(calls[0].shortAnswer)["result"], hash);
}

TEST(Broadcasts, AnActOnTheNodeComesBetweenItsAnswerAndTheClients) {
  Node node;
  FaultProxy proxy(node.url());
  std::string seen;
  std::size_t bodiesWhenActing = 0;
  // The act runs while the client is still waiting in post(), so seen and bodiesWhenActing are
  // written before that call returns and read after it. The act also posts through the same proxy,
  // which works only if the proxy does not hold its lock while running it.
  proxy.on("eth_sendRawTransaction", 1, actOnNode([&](const json& params, const std::string& answer) {
             EXPECT_EQ(params, rawTx);
             seen = answer;
             // Taken before the act sends its own request, so the expected 1 is the raw
             // transaction alone, already at the node.
             bodiesWhenActing = node.bodies().size();
             (void)post(proxy, "eth_chainId");  // the test's own request to the node, meanwhile
           }));

  auto r = post(proxy, "eth_sendRawTransaction", rawTx, 4);
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  // The client receives the same text the act was shown, so acting on the node does not alter the
  // answer.
  EXPECT_EQ(r->body, seen);
  EXPECT_EQ(json::parse(seen)["result"], "seen eth_sendRawTransaction " + rawTx.dump());
  EXPECT_EQ(bodiesWhenActing, 1u);
  auto calls = proxy.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].met, FaultKind::acted);
  EXPECT_TRUE(calls[0].forwarded);
  // The act's request was answered first: the client had its answer only after the act.
  EXPECT_EQ(calls[1].answered, 1u);
  // The records are in order of arrival, so the raw transaction comes first although its answer
  // left second.
  EXPECT_EQ(calls[0].answered, 2u);
}

}  // namespace
