// The console and its metrics listener against what a hostile web page or program can send:
// huge bodies refused on the head alone with memory flat, broken framing, long paths, crowds of
// connections, and a seeded stream of random requests. Every case ends in an answer or a closed
// connection, and the page's own requests (or a scrape) are served throughout.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "console/guard.hpp"
#include "console/server.hpp"
#include "console_rig.hpp"
#include "raw_http.hpp"

namespace cairn {
namespace {

using testing::ConsoleRig;
using testing::statusOf;

constexpr std::uint64_t miB = 1 << 20;

// One row of the framing table. Each vector holds the values of one header in the order they came,
// so two entries mean that the header was sent twice and none that it was absent.
struct BodyCase {
  std::string name;
  std::vector<std::string_view> contentLength, transferEncoding;
  std::optional<DeclaredBody> want;  ///< none: refused with 400
};

class Framing : public ::testing::TestWithParam<BodyCase> {};

// Calls declaredBody directly with header values and no server, which shows that the decision
// needs no body byte.
TEST_P(Framing, IsReadFromTheHeadersAlone) {
  const auto& c = GetParam();
  auto got = declaredBody({c.contentLength, c.transferEncoding});
  // The return keeps a refused row away from the checks below, which read the accepted result.
  if (!c.want) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().status, 400);
    EXPECT_EQ(got.error().text, zh::badRequest);
    return;
  }
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->framing, c.want->framing);
  EXPECT_EQ(got->size, c.want->size);
}

using enum DeclaredBody::Framing;
// The limit is 65536 bytes: that value passes, even with leading zeros, and 65537 does not. A
// length of zero counts as no body at all. A repeated length is refused even if both values agree,
// and so is a length beside chunked encoding, because two readers of the same request could
// disagree on where its body ends.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    ::testing::Values(BodyCase{"none", {}, {}, DeclaredBody{}}, BodyCase{"zero", {"0"}, {}, DeclaredBody{}},
                      BodyCase{"page-body", {"2"}, {}, DeclaredBody{sized, 2}},
                      BodyCase{"at-the-limit", {"65536"}, {}, DeclaredBody{sized, 65536}},
                      BodyCase{"leading-zeros", {"000065536"}, {}, DeclaredBody{sized, 65536}},
                      BodyCase{"one-past-the-limit", {"65537"}, {}, std::nullopt},
                      BodyCase{"beyond-64-bits", {"99999999999999999999999"}, {}, std::nullopt},
                      BodyCase{"negative", {"-1"}, {}, std::nullopt},
                      BodyCase{"not-a-number", {"12abc"}, {}, std::nullopt},
                      BodyCase{"empty-length", {""}, {}, std::nullopt},
                      BodyCase{"stated-twice", {"2", "2"}, {}, std::nullopt},
                      BodyCase{"chunked", {}, {"chunked"}, DeclaredBody{chunked, 0}},
                      BodyCase{"chunked-any-case", {}, {"Chunked"}, DeclaredBody{chunked, 0}},
                      BodyCase{"other-encoding", {}, {"gzip, chunked"}, std::nullopt},
                      BodyCase{"length-and-chunks", {"2"}, {"chunked"}, std::nullopt}),
    testing::CaseName{});

// GoogleTest builds a new fixture for each test, so every case gets a console of its own on its
// own port, and settings or a session changed by one case cannot reach the next.
class Hostile : public ::testing::Test {
 protected:
  /// A request head as a page's fetch sends it; `origin` empty leaves the header out.
  [[nodiscard]] std::string head(std::string_view method, std::string_view path, std::string_view origin,
                                 std::string_view framing, bool consoleHeader = false) const {
    std::string h = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + rig_.host() +
                    "\r\nContent-Type: text/plain;charset=UTF-8\r\n";
    if (!origin.empty()) h += "Origin: " + std::string(origin) + "\r\n";
    if (consoleHeader) h += "X-LS: 1\r\n";
    // The framing argument comes without a line end of its own. The two line ends added here close
    // it and the head, so callers can append body bytes directly to the result.
    return h + std::string(framing) + "\r\n\r\n";
  }
  // This is the same origin that the rig's post() sends, port included, so requests carrying it
  // count as the page's own.
  [[nodiscard]] std::string ownOrigin() const { return "http://" + rig_.host(); }

  /// The state document still answers, as the page polls it.
  void expectStateServed() {
    auto res = rig_.request("GET", "/api/state", {});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }

  ConsoleRig rig_;
};

/// The server stopped taking the body early and ended the connection; what it answered, when the
/// reset left it readable, is the refusal.
void expectCutShort(const testing::Upload& up, int status, std::uint64_t taken) {
  EXPECT_TRUE(up.closedByServer) << "the connection must end with the refusal";
  // The bound is above zero because a client can go on filling socket buffers for a while before
  // it notices the close. It only has to be far below the full body, such as 1 MiB out of 1 GiB.
  EXPECT_LT(up.bodyWritten, taken) << "body bytes the server let in before it ended the connection";
  // A connection reset can discard an answer that the client has not read yet, so an empty answer
  // is accepted and only a readable one is checked.
  if (!up.answer.empty()) {
    EXPECT_EQ(statusOf(up.answer), status) << up.answer;
  }
}

TEST_F(Hostile, AForeignBodyIsRefusedBeforeItIsRead) {
  // The length is 1 GiB. The origin is not the console's own, so the expected status is 403
  // although the size alone would also be refused.
  const std::string request = head("POST", "/api/key", "http://cairn.example", "Content-Length: 1073741824");
  // The head alone, as sent before any body byte: the refusal and the end of the connection.
  auto answer = testing::exchange(rig_.server->port(), request);
  EXPECT_EQ(statusOf(answer), 403) << answer;
  // The text must follow the blank line directly and end the answer, so nothing else is sent after
  // the refusal.
  EXPECT_TRUE(answer.ends_with("\r\n\r\nforbidden\n")) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;

  // The server runs inside the test process, so the process's own resident memory covers whatever
  // it buffers. The figure is in KiB, which makes the allowed growth 16 MiB, far less than holding
  // the 1 GiB body would take.
  const long rssBefore = testing::processStatus("VmRSS");
  expectCutShort(testing::streamBody(rig_.server->port(), request, 1024 * miB), 403, miB);
  EXPECT_LT(testing::processStatus("VmRSS") - rssBefore, 16 * 1024) << "KiB more resident memory";
  expectStateServed();
}

TEST_F(Hostile, TheOwnPagesOversizedBodyIsRefusedUnread) {
  // The length is 200 MiB. With the right origin and the console header the request passes the
  // check on who sends it, so the 400 comes from the size.
  const std::string declared = head("POST", "/api/settings", ownOrigin(), "Content-Length: 209715200", true);
  auto answer = testing::exchange(rig_.server->port(), declared);
  EXPECT_EQ(statusOf(answer), 400) << answer;
  EXPECT_TRUE(answer.ends_with(fmt::format("\r\n\r\n{}\n", zh::badRequest))) << answer;
  expectCutShort(testing::streamBody(rig_.server->port(), declared, 200 * miB), 400, miB);

  // Chunks carry no size up front: the body is read only up to the limit, then refused.
  const std::string chunked =
      head("POST", "/api/settings", ownOrigin(), "Transfer-Encoding: chunked", true) + "c800000\r\n";
  // The chunk header c800000 is hexadecimal for 209715200, a single chunk of 200 MiB. The server
  // has to read some of it before it can refuse, so the bound is 2 MiB here and not 1 MiB.
  expectCutShort(testing::streamBody(rig_.server->port(), chunked, 200 * miB), 400, 2 * miB);
  // The duty still has its default value, so no part of the refused body was applied as a setting.
  EXPECT_EQ(rig_.settings.settings().duty, Settings{}.duty);
  expectStateServed();
}

/// What a crowd of connections that each announce a 4 MiB body met, while a page kept asking.
struct CrowdSeen {
  int cutShort = 0;        ///< connections refused with `status` (or reset) before 1 MiB of their body
  int served = 0;          ///< the page's requests answered meanwhile
  int failed = 0;          ///< and those not answered
  long serverThreads = 0;  ///< the peak of this process's threads, less the crowd's and the page's own
};

/// Sends `count` connections at once to `port`, each with `request` and then 4 MiB of body, while
/// `ask` plays the page.
CrowdSeen crowdOf(int port, const std::string& request, int count, int status,
                  const std::function<bool()>& ask) {
  const long threadsBefore = testing::processStatus("Threads");
  std::atomic<bool> crowding{true};
  std::atomic<int> cutShort{0}, served{0}, failed{0};
  std::atomic<long> peakThreads{0};
  std::vector<std::thread> crowd;
  for (int i = 0; i < count; ++i)
    crowd.emplace_back([&] {
      auto up = testing::streamBody(port, request, 4 * miB);
      if (up.closedByServer && up.bodyWritten < miB && (up.answer.empty() || statusOf(up.answer) == status))
        ++cutShort;
    });
  std::thread page([&] {
    while (crowding) {
      ++(ask() ? served : failed);
      long threads = testing::processStatus("Threads");
      for (long peak = peakThreads; threads > peak && !peakThreads.compare_exchange_weak(peak, threads);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (auto& t : crowd) t.join();
  crowding = false;
  page.join();
  // The crowd's own client threads and the page's come and go in this process too; the server's
  // part of the peak is what is left above them.
  return {cutShort, served, failed, peakThreads - threadsBefore - count - 1};
}

TEST_F(Hostile, ACrowdOfConnectionsNeitherGrowsThreadsNorBlocksThePage) {
  const CrowdSeen seen =
      crowdOf(rig_.server->port(),
              head("POST", "/api/start", "http://cairn.example", "Content-Length: 4194304"), 200, 403, [&] {
                auto res = rig_.request("GET", "/api/state", {});
                return res && res->status == 200;
              });
  EXPECT_EQ(seen.cutShort, 200);
  EXPECT_GT(seen.served, 0);
  EXPECT_EQ(seen.failed, 0);
  EXPECT_LE(seen.serverThreads, static_cast<long>(consoleThreads));
  EXPECT_FALSE(rig_.session.running()) << "a refused start must not start";
  expectStateServed();
}

// The metrics listener takes a body from nobody: refused on the head with memory flat, also
// under a crowd that does not take its threads beyond its pool nor keeps a scrape from answering.
TEST_F(Hostile, TheMetricsListenerReadsNoBodyAndKeepsItsThreads) {
  MetricsServer metrics(rig_.env, ListenAddress{{127, 0, 0, 1}, 0});
  ASSERT_TRUE(metrics.bind());
  std::jthread serving([&] { metrics.run(); });
  while (!metrics.running()) std::this_thread::yield();
  const std::string request =
      "GET /metrics HTTP/1.1\r\nHost: 192.168.1.5:9108\r\nContent-Length: 4194304\r\n\r\n";
  const long rssBefore = testing::processStatus("VmRSS");
  expectCutShort(testing::streamBody(metrics.port(), request, 1024 * miB), 400, miB);
  EXPECT_LT(testing::processStatus("VmRSS") - rssBefore, 16 * 1024) << "KiB more resident memory";

  const CrowdSeen seen = crowdOf(metrics.port(), request, 100, 400, [&] {
    httplib::Client client("127.0.0.1", metrics.port());
    auto res = client.Get("/metrics", {{"Host", "192.168.1.5:9108"}});
    return res && res->status == 200;
  });
  EXPECT_EQ(seen.cutShort, 100);
  EXPECT_GT(seen.served, 0);
  EXPECT_EQ(seen.failed, 0);
  EXPECT_LE(seen.serverThreads, static_cast<long>(metricsThreads));
  metrics.stop();
}

TEST_F(Hostile, LongPathsGetTheirNotFoundOrTooLong) {
  for (std::size_t size : {4096u, 6000u, 8000u, 9000u, 16384u, 65536u}) {
    // The prefix is five characters long, so the path has exactly the wanted size: 4096 gives
    // "/api/" and 4091 letters.
    const std::string path = "/api/" + std::string(size - 5, 'a');
    for (const bool post : {false, true}) {
      auto answer = testing::exchange(
          rig_.server->port(),
          head(post ? "POST" : "GET", path, "", post ? "Content-Length: 2" : "", post) + (post ? "{}" : ""));
      const int status = statusOf(answer);
      // An unknown path gives 404 to a POST and 405 to a GET. From some length on the server may
      // refuse the request line itself with 414, and the test leaves open at which size that
      // begins.
      EXPECT_TRUE(status == (post ? 404 : 405) || status == 414)
          << size << " bytes: " << answer.substr(0, 80);
    }
  }
  expectStateServed();
}

// Seeded random requests: mangled request lines, headers and bodies, each answered with a status
// line or a closed connection, never a crash or a hang; the page works afterwards.
TEST_F(Hostile, RandomRequestsAreAnsweredOrClosed) {
  const char* fixed = std::getenv("CAIRN_FUZZ_SEED");
  // A random seed gives each run new requests. It is printed before anything is sent, so it can be
  // read even if the process crashes or hangs.
  const unsigned seed = fixed ? static_cast<unsigned>(std::stoul(fixed)) : std::random_device{}();
  std::cout << "console request seed " << seed << " (CAIRN_FUZZ_SEED repeats it)\n";
  std::mt19937 rng(seed);
  // Takes the remainder of the next random number as the index, so the list must not be empty. An
  // empty string inside a list is a valid choice and leaves that part of the request line out.
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::vector<std::string> methods = {"GET",  "POST",  "PUT",  "DELETE", "OPTIONS",
                                            "HEAD", "PATCH", "BREW", ""};
  const std::vector<std::string> paths = {"/",
                                          "/api/state",
                                          "/api/key",
                                          "/api/settings",
                                          "/api/start",
                                          "/api/nothing",
                                          "/api/key/delete?x=1",
                                          "/%2e%2e/",
                                          "*",
                                          "/api/\xff\xfe",
                                          "/" + std::string(3000, '/'),
                                          ""};
  const std::vector<std::string> versions = {"HTTP/1.1", "HTTP/1.0", "HTTP/2", "", "HTTP/1.1 extra"};
  // Valid and broken lines are mixed on purpose. Since several can land in one request,
  // contradictions arise by chance, such as two hosts, two lengths, or a length together with
  // chunked encoding.
  const std::vector<std::string> headers = {"Host: " + rig_.host(),
                                            "Host: evil.example",
                                            "Origin: " + ownOrigin(),
                                            "Origin: null",
                                            "X-LS: 1",
                                            "x-ls: 1",
                                            "Content-Length: 2",
                                            "Content-Length: 70000",
                                            "Content-Length: -3",
                                            "Content-Length: 2, 2",
                                            "Transfer-Encoding: chunked",
                                            "Transfer-Encoding: identity",
                                            "Content-Type: multipart/form-data; boundary=x",
                                            "Content-Encoding: gzip",
                                            "Expect: 100-continue",
                                            "Connection: keep-alive",
                                            "Range: bytes=0-1",
                                            "Bad header line",
                                            ": no name",
                                            "Host:",
                                            std::string(9000, 'h') + ": long"};
  // The bodies are drawn independently of the headers, so they often disagree with the declared
  // framing. The fourth is a complete chunked body holding {}, while the fifth announces a chunk
  // of 4294967295 bytes that never arrives.
  const std::vector<std::string> bodies = {"{}",
                                           R"({"key":"0x1"})",
                                           R"({"duty":50})",
                                           "2\r\n{}\r\n0\r\n\r\n",
                                           "ffffffff\r\n",
                                           "\x00\x01\x02",
                                           "{\"key\":" + std::string(500, '[')};
  std::vector<std::string> requests;
  // All requests are built here on one thread before any is sent, so the timing of the sending
  // threads has no influence on what a given seed produces.
  for (int i = 0; i < 160; ++i) {
    std::string request = pick(methods) + " " + pick(paths) + " " + pick(versions) + "\r\n";
    // Adds zero to five headers, and the same one may be drawn more than once.
    for (int h = static_cast<int>(rng() % 6); h > 0; --h) request += pick(headers) + "\r\n";
    request += "\r\n";
    if (rng() % 2) request += pick(bodies);
    // About one request in eight is cut. Even with every part empty, two spaces and two line ends
    // leave six characters, so the divisor is never zero. The new length is always below the old
    // one, so at least the last byte goes, and sometimes the whole request.
    if (rng() % 8 == 0) request.resize(rng() % request.size());  // cut anywhere
    requests.push_back(std::move(request));
  }
  // A few at a time, as a page's requests come: one cut short keeps its thread until the read
  // limit, the others go on meanwhile.
  constexpr std::size_t lanes = 4;
  std::vector<std::thread> senders;
  std::mutex failuresMu;
  std::vector<std::string> failures;
  for (std::size_t lane = 0; lane < lanes; ++lane)
    senders.emplace_back([&, lane] {
      // Each lane starts at its own number and steps by four: lane 1 takes requests 1, 5, 9 and so
      // on, 40 in all. The lanes never share a request, so the list needs no lock.
      for (std::size_t i = lane; i < requests.size(); i += lanes) {
        auto answer = testing::exchange(rig_.server->port(), requests[i], std::chrono::seconds(8));
        // An empty answer means the connection ended without a reply, which is allowed. Only bytes
        // in which statusOf finds no status count as a failure.
        if (!answer.empty() && statusOf(answer) == 0) {
          // The list of failures is shared by all lanes, so adding to it needs the lock. It is
          // read without one further down, after every lane has been joined.
          std::lock_guard lock(failuresMu);
          failures.push_back("request " + std::to_string(i) + ": " + answer.substr(0, 80));
        }
      }
    });
  for (auto& t : senders) t.join();
  // GoogleTest evaluates the streamed text only when the check fails, so front() is reached only
  // with at least one failure in the list.
  EXPECT_TRUE(failures.empty()) << "seed " << seed << ", " << failures.front();
  expectStateServed();
}

}  // namespace
}  // namespace cairn
