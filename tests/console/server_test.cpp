// The console over real HTTP on a free loopback port: the guard's rule table, each route's
// answers and errors, and what the routes change.

#include "console/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <stop_token>
#include <thread>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "console/guard.hpp"
#include "console/page.hpp"
#include "console_rig.hpp"
#include "environment.hpp"
#include "platform/platform.hpp"
#include "test_data.hpp"

namespace cairn {
namespace {

using testing::ConsoleRig;

/// Keys sealed under a master key of the test's own, never the user's.
class ConsoleServerTest : public ::testing::Test {
 protected:
  // GoogleTest calls this before it builds the first fixture of a suite, so the variable is set
  // before any rig_ exists. The suites derived from this class inherit it and call it again for
  // themselves.
  static void SetUpTestSuite() {
    testing::setEnv("XDG_CONFIG_HOME", testing::freshDir("console-config").c_str());
  }
  // A fixture object is made for each test, so keys, settings, session and logs left in the rig by
  // one test are not seen by the next.
  ConsoleRig rig_;
};

std::string withPort(const std::string& text, int port) {
  return std::regex_replace(text, std::regex("PORT"), std::to_string(port));
}

struct GuardCase {
  std::string name;
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  ///< "PORT" stands for the console's port
  int status;
  std::string body;  ///< exact, or empty to check only the status
  // Compared in every row, also in those that leave the body unchecked.
  std::string contentType;
};

// The parameter comes from WithParamInterface and not from TestWithParam, because the latter
// derives from ::testing::Test itself and the fixture would then have that base twice.
class GuardRules : public ConsoleServerTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardRules, OverRealHttp) {
  const auto& c = GetParam();
  ASSERT_GT(rig_.server->port(), 0);
  std::multimap<std::string, std::string> headers;
  // The port is filled in only in the values. The names go out as the row spells them, which the
  // row with "x-ls" relies on.
  for (const auto& [k, v] : c.headers) headers.emplace(k, withPort(v, rig_.server->port()));
  // Every method but GET carries a well-formed "{}", so a refusal in these rows comes from the
  // headers, the method or the path and not from the body.
  auto res = rig_.request(c.method, c.path, headers, c.method == "GET" ? "" : "{}");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, c.status);
  if (!c.body.empty()) {
    EXPECT_EQ(res->body, c.body);
  }
  EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType);
  // Errors and the "ok" of an action are both plain text, and both must forbid the browser to
  // guess another type from the content.
  if (c.contentType.starts_with("text/plain")) {
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  }
}

// These strings must stay above the table: it copies them during static initialization, which runs
// from top to bottom within a file. The name json is a string here, so the library's type is
// written nlohmann::json below.
const std::string plain = "text/plain; charset=utf-8";
const std::string json = "application/json";
const std::string html = "text/html; charset=utf-8";
const std::string local = "127.0.0.1:PORT";

INSTANTIATE_TEST_SUITE_P(
    Table, GuardRules,
    ::testing::Values(
        GuardCase{"host-without-port", "GET", "/", {{"Host", "127.0.0.1"}}, 403, "forbidden\n", plain},
        GuardCase{
            "public-host-name", "GET", "/", {{"Host", "cairn.example:PORT"}}, 403, "forbidden\n", plain},
        GuardCase{"public-host-on-api",
                  "GET",
                  "/api/state",
                  {{"Host", "cairn.example"}},
                  403,
                  "forbidden\n",
                  plain},
        GuardCase{"page-by-localhost", "GET", "/", {{"Host", "localhost:PORT"}}, 200, "", html},
        GuardCase{"index-html", "GET", "/index.html", {{"Host", local}}, 404, "404 page not found\n", plain},
        GuardCase{"state-plain-get", "GET", "/api/state", {{"Host", local}}, 200, "", json},
        GuardCase{"get-to-post-route", "GET", "/api/claim", {{"Host", local}}, 405, "use POST\n", plain},
        GuardCase{
            "post-without-console-header", "POST", "/api/stop", {{"Host", local}}, 403, "forbidden\n", plain},
        GuardCase{"console-header-not-1",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "true"}},
                  403,
                  "forbidden\n",
                  plain},
        GuardCase{"page-post",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}, {"Origin", "http://127.0.0.1:PORT"}},
                  200,
                  "ok",
                  plain},
        GuardCase{
            "header-name-any-case", "POST", "/api/stop", {{"Host", local}, {"x-ls", "1"}}, 200, "ok", plain},
        GuardCase{"empty-origin-passes",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}, {"Origin", ""}},
                  200,
                  "ok",
                  plain},
        GuardCase{"origin-by-localhost",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}, {"Origin", "http://localhost:PORT"}},
                  200,
                  "ok",
                  plain},
        GuardCase{"foreign-origin",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}, {"Origin", "http://cairn.example"}},
                  403,
                  "forbidden\n",
                  plain},
        GuardCase{"https-origin",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}, {"Origin", "https://127.0.0.1:PORT"}},
                  403,
                  "forbidden\n",
                  plain},
        GuardCase{"foreign-origin-get-state",
                  "GET",
                  "/api/state",
                  {{"Host", local}, {"Origin", "http://cairn.example"}},
                  403,
                  "forbidden\n",
                  plain},
        // The browser's mark of a request's source, on requests without an Origin too.
        GuardCase{"cross-site-mark-without-origin",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}, {"Sec-Fetch-Site", "cross-site"}},
                  403,
                  "forbidden\n",
                  plain},
        GuardCase{"same-site-mark",
                  "POST",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}, {"Sec-Fetch-Site", "same-site"}},
                  403,
                  "forbidden\n",
                  plain},
        GuardCase{"cross-site-mark-get-state",
                  "GET",
                  "/api/state",
                  {{"Host", local}, {"Sec-Fetch-Site", "cross-site"}},
                  403,
                  "forbidden\n",
                  plain},
        GuardCase{"page-post-marked-same-origin",
                  "POST",
                  "/api/stop",
                  {{"Host", local},
                   {"X-LS", "1"},
                   {"Origin", "http://127.0.0.1:PORT"},
                   {"Sec-Fetch-Site", "same-origin"}},
                  200,
                  "ok",
                  plain},
        GuardCase{"typed-address-state",
                  "GET",
                  "/api/state",
                  {{"Host", local}, {"Sec-Fetch-Site", "none"}},
                  200,
                  "",
                  json},
        GuardCase{"link-from-another-site-to-the-page",
                  "GET",
                  "/",
                  {{"Host", local}, {"Sec-Fetch-Site", "cross-site"}},
                  200,
                  "",
                  html},
        GuardCase{"unknown-api-post",
                  "POST",
                  "/api/nothing",
                  {{"Host", local}, {"X-LS", "1"}},
                  404,
                  "404 page not found\n",
                  plain},
        GuardCase{"unknown-api-get", "GET", "/api/nothing", {{"Host", local}}, 405, "use POST\n", plain},
        GuardCase{
            "put-state-with-header", "PUT", "/api/state", {{"Host", local}, {"X-LS", "1"}}, 200, "", json},
        GuardCase{"put-action-with-header",
                  "PUT",
                  "/api/stop",
                  {{"Host", local}, {"X-LS", "1"}},
                  405,
                  "use POST\n",
                  plain},
        GuardCase{"delete-state-without-header",
                  "DELETE",
                  "/api/state",
                  {{"Host", local}},
                  403,
                  "forbidden\n",
                  plain}),
    testing::CaseName{});

// The body is compared with consolePage(), which the page test compares with the source file, so
// the two tests together cover the way from the file to the browser. With no-store the browser
// keeps no copy, and a reload shows the page this program holds.
TEST_F(ConsoleServerTest, PageIsServedUnchangedAndNeverCached) {
  auto res = rig_.request("GET", "/", {});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->body, consolePage());
}

// A row describes the state to set up and the one error expected from it. The chain's error text
// and its binding are separate fields because the routes look at different ones: start goes by the
// error, claim and withdraw need the binding.
struct RouteErrorCase {
  std::string name;
  std::string path;
  std::string body;
  std::string chainErr;
  bool withKey;
  bool chainBound;
  std::string reply;  ///< 400 with this text and a line feed
};

/// The device error every case sets: what discovery would have said.
const std::string noDevice = "没有找到 OpenCL";

class RouteErrors : public ConsoleServerTest, public ::testing::WithParamInterface<RouteErrorCase> {};

// The device error is set in every row, so a row that expects another text also shows that the
// route found its own reason and did not report the missing card instead.
TEST_P(RouteErrors, Answer400WithTheirText) {
  const auto& c = GetParam();
  rig_.session.setChainErr(c.chainErr);
  rig_.session.setDevErr(noDevice);
  if (c.withKey) {
    ASSERT_TRUE(rig_.keys.importKey(testing::devAccount()["privateKey"].get<std::string>()));
  }
  // Default parameters are enough here: the rows that bind the chain expect the missing key as the
  // answer, so nothing is sent to it.
  if (c.chainBound) rig_.chain.bind(ChainParams{});
  auto res = rig_.post(c.path, c.body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, c.reply + "\n");
  // A refused request must leave mining off. For the start rows this means that the checks come
  // before the switch.
  EXPECT_FALSE(rig_.session.running());
}

// The JSON part is 11 bytes long, so limit - 10 spaces make the body one byte longer than the
// limit: 11 + 65526 = 65537 for a limit of 65536. Spaces after the value are valid JSON, so the
// length is the only thing wrong with it.
const std::string oversized = R"({"key":"x"})" + std::string(consoleBodyLimit - 10, ' ');
const std::string malformed(zh::badRequest);

// The row with "KEY" gets the answer about the key's length and not the one for a malformed body,
// so field names are matched in any case. When chain and key are both missing, start names the
// chain. With no chain error it asks for the key, although no chain is bound, and with a key it
// reports the missing card along with the device error.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteErrors,
    ::testing::Values(
        RouteErrorCase{"key-not-json", "/api/key", "key=abc", "", false, false, malformed},
        RouteErrorCase{"key-wrong-type", "/api/key", R"({"key":123})", "", false, false, malformed},
        RouteErrorCase{"key-body-65537-bytes", "/api/key", oversized, "", false, false, malformed},
        RouteErrorCase{"key-rejected", "/api/key", R"({"KEY":"0x1234"})", "", false, false,
                       std::string(zh::keyLength)},
        RouteErrorCase{"settings-not-json", "/api/settings", "{", "", false, false, malformed},
        RouteErrorCase{"settings-wrong-type", "/api/settings", R"({"duty":"50"})", "", false, false,
                       malformed},
        RouteErrorCase{"settings-ceiling-wrong-type", "/api/settings", R"({"maxGasPriceGwei":"20"})", "",
                       false, false, malformed},
        RouteErrorCase{"settings-listen-not-an-address", "/api/settings",
                       R"({"metricsListen":"rig1.lan:9108"})", "", false, false, malformed},
        RouteErrorCase{"card-not-json", "/api/card", "card=1", "", false, false, malformed},
        RouteErrorCase{"card-without-on", "/api/card", R"({"card":"GPU #0"})", "", false, false, malformed},
        RouteErrorCase{"card-on-as-text", "/api/card", R"({"card":"GPU #0","on":"false"})", "", false, false,
                       malformed},
        RouteErrorCase{"card-unknown", "/api/card", R"({"card":"0000:09:00.0","on":false})", "", false, false,
                       fmt::format(zh::unknownCard, "0000:09:00.0")},
        RouteErrorCase{"start-no-chain-no-key", "/api/start", "{}", "节点超时", false, false,
                       fmt::format(zh::chainUnreachable, "节点超时")},
        RouteErrorCase{"start-no-key", "/api/start", "{}", "", false, false, std::string(zh::importKeyFirst)},
        RouteErrorCase{"start-no-worker", "/api/start", "{}", "", true, false,
                       fmt::format(zh::noCardAvailable, noDevice)},
        RouteErrorCase{"claim-chain-not-bound", "/api/claim", "{}", "节点超时", true, false,
                       fmt::format(zh::chainUnreachable, "节点超时")},
        RouteErrorCase{"withdraw-no-key", "/api/withdraw", "{}", "", false, true,
                       std::string(zh::noKeyImported)},
        RouteErrorCase{"claim-no-key", "/api/claim", "{}", "", false, true, std::string(zh::noKeyImported)}),
    testing::CaseName{});

// A start that succeeds needs a key, at least one worker and no chain error; RouteErrors has a
// refusal for each of them. The session, the log and the gas monitor's wake-up are then checked
// one by one.
TEST_F(ConsoleServerTest, StartSwitchesMiningOnLogsAndWakesTheGasMonitor) {
  ASSERT_TRUE(rig_.keys.importKey(testing::devAccount()["privateKey"].get<std::string>()));
  rig_.figures.workers = {{.name = "GPU 0", .status = "空闲"}};
  // The 3 proofs per epoch turn up again in the log line expected below.
  rig_.settings.apply({.proofsPerEpoch = 3, .duty = 100, .autoClaim = true, .claimEveryH = 6});
  // Drops the lines written during the set-up, so that the count of one below covers the start
  // alone.
  rig_.room.takeLogs();
  auto res = rig_.post("/api/start");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  EXPECT_TRUE(rig_.session.running());
  auto logs = rig_.room.takeLogs();
  ASSERT_EQ(logs.size(), 1u);
  // The time at the front of the line differs from run to run and is taken off; the rest must
  // match in full, with the wallet's address and the proofs per epoch.
  EXPECT_EQ(testing::withoutTime(logs[0]),
            fmt::format(zh::miningStarted, testing::devAccount()["address"].get<std::string>(), 3));
  // This probe is itself a signal. It returns false because the route's wake-up is still waiting;
  // had there been none, the probe would return true and leave its own behind, so it can be asked
  // only once.
  EXPECT_FALSE(rig_.gasWake.signal()) << "a wake-up is pending";

  res = rig_.post("/api/stop");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  EXPECT_FALSE(rig_.session.running());
  // at(0) throws when nothing was logged, which fails the test instead of reading past the end of
  // the list.
  EXPECT_EQ(testing::withoutTime(rig_.room.takeLogs().at(0)),
            fmt::format(zh::miningStopped, zh::stopPressed));
}

// A card's switch is kept in config.json at once and logged; the settings request leaves the list
// as it is.
TEST_F(ConsoleServerTest, TheCardSwitchIsKeptInConfigJson) {
  // The two cards have ids of different forms, and the switch must find both by the exact text.
  // The first leaves its index at the default, which the log shows as 0.
  rig_.figures.workers = {
      {.name = "GPU", .status = "挖矿中", .state = WorkerState::mining, .card = "GPU #0"},
      {.name = "RX", .status = "挖矿中", .state = WorkerState::mining, .index = 1, .card = "0000:03:00.0"}};
  rig_.room.takeLogs();
  // The steps build on one another: off is the whole list after the step, in the order in which
  // the cards were switched off.
  struct Step {
    std::string body;
    std::vector<std::string> off;
    std::string log;
  };
  // The second step adds to the list and the third takes out the earlier entry while the later one
  // stays. "CARD" and "On" show that field names are matched in any case.
  const Step steps[] = {
      {R"({"card":"0000:03:00.0","on":false})", {"0000:03:00.0"}, fmt::format(zh::cardSwitchedOff, 1, "RX")},
      {R"({"CARD":"GPU #0","On":false})",
       {"0000:03:00.0", "GPU #0"},
       fmt::format(zh::cardSwitchedOff, 0, "GPU")},
      {R"({"card":"0000:03:00.0","on":true})", {"GPU #0"}, fmt::format(zh::cardSwitchedOn, 1, "RX")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.body);
    auto res = rig_.post("/api/card", step.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "ok");
    EXPECT_EQ(rig_.settings.settings().disabledCards.ids, step.off);
    // The file is read as soon as the reply is there, so the switch must have been saved before
    // the route answered.
    EXPECT_EQ(platform::readFile(rig_.room.file("config.json")), encodeSettings(rig_.settings.settings()));
    auto logs = rig_.room.takeLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(testing::withoutTime(logs[0]), step.log);
  }
  // A field left out of a settings request is not always kept: autoClaim goes to false, as the
  // table below shows. That is why the list of cards is checked after a request that does not name
  // it.
  ASSERT_TRUE(rig_.post("/api/settings", R"({"duty":50})"));
  EXPECT_EQ(rig_.settings.settings().disabledCards.ids, std::vector<std::string>{"GPU #0"});
}

// The wanted settings are given by position: proofs per epoch, duty, automatic claim, hours
// between claims, temperature limit, price ceiling.
struct SettingsCase {
  std::string name;
  std::string body;
  Settings want;
  bool wakesGasMonitor = false;  ///< the ceiling changed: the price is read again at once
};

class SettingsRoute : public ConsoleServerTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsRoute, AppliesInRangeValuesAndSaves) {
  // Every row starts from {4, 100, true, 12, 75, 5}, so whatever differs from this in a row's
  // wanted settings is what its body changed.
  rig_.settings.apply({.proofsPerEpoch = 4,
                       .duty = 100,
                       .autoClaim = true,
                       .claimEveryH = 12,
                       .tempLimitC = 75,
                       .maxGasPriceGwei = 5});
  auto res = rig_.post("/api/settings", GetParam().body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  const Settings s = rig_.settings.settings();
  const Settings& want = GetParam().want;
  // The tie names six fields, and the listener's address is not among them. A change to it has to
  // show in the comparison of the saved file below.
  EXPECT_EQ(std::tie(s.proofsPerEpoch, s.duty, s.autoClaim, s.claimEveryH, s.tempLimitC, s.maxGasPriceGwei),
            std::tie(want.proofsPerEpoch, want.duty, want.autoClaim, want.claimEveryH, want.tempLimitC,
                     want.maxGasPriceGwei));
  EXPECT_EQ(platform::readFile(rig_.room.file("config.json")), encodeSettings(want));
  // A wake-up still pending refuses another.
  EXPECT_EQ(!rig_.gasWake.signal(), GetParam().wakesGasMonitor);
}

// A number that is left out or out of range keeps its old value, each on its own: in
// out-of-range-kept five are refused and the request is still answered "ok". A missing autoClaim
// means false, so rows that want it on must say so. A temperature limit of 0 is accepted and
// switches the limit off. Only all-six changes the ceiling, from 5 to 0.5, and so only it wakes
// the gas monitor; sending 5 again does not.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SettingsRoute,
    ::testing::Values(
        SettingsCase{"duty-50-alone-switches-auto-claim-off", R"({"duty":50})", {4, 50, false, 12, 75, 5}},
        SettingsCase{"duty-50-with-auto-claim", R"({"duty":50,"autoClaim":true})", {4, 50, true, 12, 75, 5}},
        SettingsCase{
            "all-six",
            R"({"proofsPerEpoch":1,"duty":10,"autoClaim":false,"claimEveryHours":168,"tempLimitC":90,)"
            R"("maxGasPriceGwei":0.5})",
            {1, 10, false, 168, 90, 0.5},
            true},
        SettingsCase{"limit-switched-off", R"({"tempLimitC":0})", {4, 100, false, 12, 0, 5}},
        SettingsCase{
            "ceiling-unchanged", R"({"maxGasPriceGwei":5,"autoClaim":true})", {4, 100, true, 12, 75, 5}},
        SettingsCase{
            "out-of-range-kept",
            R"({"proofsPerEpoch":21,"duty":5,"autoClaim":true,"claimEveryHours":0.5,"tempLimitC":120,)"
            R"("maxGasPriceGwei":1000})",
            {4, 100, true, 12, 75, 5}},
        SettingsCase{"metrics-listener-opened",
                     R"({"metricsListen":"127.0.0.2:9108","autoClaim":true})",
                     {4, 100, true, 12, 75, 5, 0, {{127, 0, 0, 2}, 9108}}}),
    testing::CaseName{});

// The test follows one wallet through import, published figures and deletion, and reads the state
// document after each stage as the page would.
TEST_F(ConsoleServerTest, KeyImportAndDeletionThroughTheDocument) {
  const auto dev = testing::devAccount();
  // Each call makes a new request, so the document shows the state at that moment.
  auto state = [&] { return nlohmann::json::parse(rig_.request("GET", "/api/state", {})->body); };
  auto doc = state();
  EXPECT_EQ(doc["addr"], "");
  // Figures that are not known yet are left out of the document, while the address is present as
  // an empty text.
  for (const char* absent : {"bnb", "epoch", "netWork", "rwAge"})
    EXPECT_FALSE(doc.contains(absent)) << absent;

  auto res = rig_.post("/api/key", R"({"key":")" + dev["privateKey"].get<std::string>() + R"("})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // The reply is compared byte for byte, with the line feed at its end.
  EXPECT_EQ(res->body, R"({"addr":")" + dev["address"].get<std::string>() + "\"}\n");
  EXPECT_EQ(state()["addr"], dev["address"]);

  // The previous wallet's amounts stay on show after the deletion, until a key is loaded again.
  rig_.figures.bnbBalance = mpz_class("2000000000000000000");
  // The snapshot and the job below both carry the wallet just imported, and both must be taken, or
  // the later checks would have nothing to lose or keep.
  RewardSnapshot snap;
  snap.netWork = mpz_class(1000);
  // This amount is shown in units of 10^18 with four decimals, as "1.0000", while the network's
  // work appears as the plain number "1000".
  snap.lotsProgress = mpz_class("1000000000000000000");
  snap.rewardsAt = std::chrono::system_clock::now();
  snap.wallet = rig_.session.wallet();
  ASSERT_TRUE(rig_.rewards.publish(snap));
  Job job;
  job.epoch = 5;
  job.wallet = *rig_.session.wallet();
  ASSERT_TRUE(rig_.mining.publishJob(std::make_shared<const Job>(job)));
  EXPECT_EQ(state()["epoch"], 5);

  res = rig_.post("/api/key/delete");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  doc = state();
  EXPECT_EQ(doc["addr"], "");
  // The epoch came from the job made for the deleted wallet and disappears with it, while the
  // balance and the reward figures remain. The document must therefore treat the two groups
  // differently.
  EXPECT_FALSE(doc.contains("epoch"));
  EXPECT_EQ(doc["bnb"], "2.000000");
  EXPECT_EQ(doc["netWork"], "1000");
  EXPECT_EQ(doc["lotsProgress"], "1.0000");
  EXPECT_TRUE(doc.contains("rwAge"));
}

TEST_F(ConsoleServerTest, TheRecordFileWarningLastsUntilARecordIsWrittenAgain) {
  // at() throws when the field is missing, so recordErr has to be in the document even when there
  // is nothing to warn about.
  auto recordErr = [&] {
    return nlohmann::json::parse(rig_.request("GET", "/api/state", {})->body).at("recordErr");
  };
  EXPECT_EQ(recordErr(), "");
  // A folder in the file's place takes no record.
  const std::string file = rig_.room.file("cairnrig-log.txt");
  // Opening a folder for writing fails whatever rights the test runs with, which a file without
  // write permission would not guarantee under root.
  ASSERT_TRUE(std::filesystem::create_directory(file));
  rig_.room.log.appendLog("withdraw amount=5 tx=0xef status=1 gas=40000");
  // lastErrorText() words the current errno. Setting it to the error that the failed opening gives
  // yields the expected text in the system's own words; no other call may come between the two
  // lines.
  errno = EISDIR;
  const std::string warning = fmt::format(zh::recordFileUnwritable, platform::lastErrorText());
  EXPECT_EQ(recordErr(), warning);
  // A second failure must leave the warning as it is: neither reading the document nor trying
  // again clears it.
  rig_.room.log.appendLog("withdraw amount=5 tx=0xef status=1 gas=40000");
  EXPECT_EQ(recordErr(), warning);

  // remove() takes only an empty folder. After it the path is free, and the next record can create
  // the file and clear the warning.
  ASSERT_TRUE(std::filesystem::remove(file));
  rig_.room.log.appendLog("withdraw amount=6 tx=0xef status=1 gas=40000");
  EXPECT_EQ(recordErr(), "");
}

TEST_F(ConsoleServerTest, RefreshForgetsTheScanAndWakesBothMonitors) {
  // A scanned wallet is set first, so that the nullopt below proves the route cleared it and is
  // not just the initial state.
  rig_.rewards.setScannedWallet(WalletId{"0x0000000000000000000000000000000000000abc"_address, 1});
  auto res = rig_.post("/api/refresh");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  EXPECT_EQ(rig_.rewards.scannedWallet(), std::nullopt);
  // Both probes find a wake-up already waiting, so one request has reached the reward monitor and
  // the gas monitor alike.
  EXPECT_FALSE(rig_.rewardWake.signal());
  EXPECT_FALSE(rig_.gasWake.signal());
}

TEST_F(ConsoleServerTest, ASecondServerOnTheSamePortCannotBind) {
  // The rig's server holds this port for the whole test. The second must report the failure from
  // bind(), before it could share the port and take some of the first one's requests.
  ConsoleServer second(rig_.env, rig_.server->port());
  EXPECT_FALSE(second.bind());
}

// The console's task ends when the program stops, whenever the request comes: before its server
// listens, while it starts to, or while it serves (the library alone ends only a loop that has
// started, and a task stopped a moment too early served on for ever).
TEST_F(ConsoleServerTest, TheConsoleTaskEndsWhenAskedAtAnyMoment) {
  // The stop is moved across the server's start: round i yields i % 30 times, and every third
  // round also sleeps for 0 to 300 microseconds. Round 33 yields 3 times and then sleeps 50 * 5 =
  // 250. Rounds such as 0 ask for the stop almost at once.
  for (int i = 0; i < 300; ++i) {
    std::stop_source stop;
    // Port 0 lets the system choose a free port, so the rounds do not depend on the port of the
    // one before.
    ConsoleServer server(rig_.env, 0);
    ASSERT_TRUE(server.bind());
    std::thread task([&] { serve(server, stop.get_token()); });
    for (int k = 0; k < i % 30; ++k) std::this_thread::yield();
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
    stop.request_stop();
    // The thread uses server and stop by reference, so it must end before they go out of scope.
    // There is no time limit here: a task that missed the request would show as a test that hangs.
    task.join();
  }
  // And a server stopped before it runs never serves.
  ConsoleServer early(rig_.env, 0);
  ASSERT_TRUE(early.bind());
  early.stop();
  // run() is called on the test's own thread, so it has to return by itself; the stop that came
  // before it must still count.
  early.run();
  EXPECT_FALSE(early.running());
}

// Outside test mode the override is ignored even when it is a valid port. In test mode a value
// that cannot be used falls back to 8789 and is not an error.
TEST(ConsolePort, OverrideOnlyInTestMode) {
  EXPECT_EQ(consolePortFor(false, "18000"), 8789);
  EXPECT_EQ(consolePortFor(true, std::nullopt), 8789);
  EXPECT_EQ(consolePortFor(true, "18000"), 18000);
  // The list has an empty text, text that is no number, a number with a letter after it, and
  // numbers outside 1 to 65535; "18000x" shows that the whole text must be a number and not just
  // its beginning.
  for (const char* bad : {"", "abc", "18000x", "0", "70000", "-5"})
    EXPECT_EQ(consolePortFor(true, bad), 8789) << bad;
}

}  // namespace
}  // namespace cairn
