// The entry sequence's wiring, as the real program runs it against a local chain (devnet/up on
// port 18790) with the PoCL processor device as its one worker. What main.cpp joins together and
// no test of a part can see: a key imported through the console reaches the gas monitor and the
// reward tracker at once (the wallet switch's listeners); the job loop opens an epoch nobody opened
// (the epoch-opening hook); a proof that lands after the tracker's own refresh shows in the
// rewards without anyone pressing refresh (the submitter's notice to the tracker). Each check
// fails when main.cpp leaves out the line it covers.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/messages_zh.hpp"
#include "base/units.hpp"
#include "devnet_chain.hpp"
#include "program_run.hpp"
#include "test_data.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

/// Polls `done` every 100 ms until it holds or `limit` passes; whether it held.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  for (const auto end = Steady::now() + limit; !done();) {
    if (Steady::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

/// The console as the page uses it.
struct Console {
  explicit Console(int consolePort) : port(consolePort), client("127.0.0.1", consolePort) {
    client.set_read_timeout(30s);
  }
  Json state() {
    auto res = client.Get("/api/state");
    return res && res->status == 200 ? Json::parse(res->body) : Json::object();
  }
  httplib::Result post(const std::string& path, const std::string& body = "{}") {
    return client.Post(path, {{"X-LS", "1"}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}}, body,
                       "application/json");
  }
  int port;
  httplib::Client client;
};

bool hasRowFor(const Json& doc, std::uint64_t epoch) {
  if (!doc.contains("rewards") || !doc["rewards"].is_array()) return false;
  for (const auto& row : doc["rewards"])
    if (row.at("epoch").get<std::uint64_t>() == epoch) return true;
  return false;
}

TEST(ProgramWiring, AnImportedKeyReachesBothMonitorsAndAProofReachesTheRewardsUnasked) {
  DevnetChain chain(18790,
                    "--epochLength 3600 --submissionGrace 30 --tableSize 65536 --minDifficultyFloor 1000 "
                    "--targetSubmissions 0");
  ASSERT_TRUE(chain.started()) << "devnet/up failed on port 18790";
  const Json& params = chain.desc().at("parameters");
  const auto genesis = params.at("genesis").get<std::uint64_t>();
  const auto epochLength = params.at("epochLength").get<std::uint64_t>();
  const auto grace = params.at("submissionGrace").get<std::uint64_t>();
  // Chain time moves into the next epoch, which nobody opens but the program, past the grace of
  // the one before: the worker's first solutions, for the epoch open at the start, go stale.
  const std::uint64_t next = (chain.now() - genesis) / epochLength + 1;
  chain.mineAt(genesis + next * epochLength + grace + 1);

  const std::string dir = freshDir("program-wiring"), configDir = freshDir("program-wiring-config");
  ProgramRun program(CAIRNRIG_EXE, {{"CAIRN_RPC", chain.url()},
                                    {"CAIRN_BLOCK_TAG", "latest"},
                                    {"CAIRN_DIR", dir},
                                    {"XDG_CONFIG_HOME", configDir},
                                    {"CAIRN_CL_DEVICE_TYPE", "cpu"},
                                    // A proof every second or so on the processor device.
                                    {"CAIRN_TEST_DIFFICULTY", "5000000"}});
  Console console(program.consolePort());

  // The worker is listed once the entry sequence has set up the devices; the monitors start
  // right after it and make their first pass without a wallet. Their own next pass is a
  // minute away.
  ASSERT_TRUE(within(120s, [&] { return console.state().value("workers", Json::array()).size() == 1; }))
      << program.readUntil("\xff", 100ms);
  std::this_thread::sleep_for(1s);

  const Json dev = devAccount();
  auto imported = console.post("/api/key", Json{{"key", dev.at("privateKey")}}.dump());
  ASSERT_TRUE(imported && imported->status == 200);
  const auto balance = chain.ask("eth_getBalance", Json::array({dev.at("address"), "latest"}));
  ASSERT_TRUE(balance.has_value());
  const std::string bnb = fmtUnits(mpz_class(balance->get<std::string>().substr(2), 16), 18, 6);
  // The gas monitor reads the new wallet's balance at once.
  EXPECT_TRUE(within(15s, [&] { return console.state().value("bnb", "") == bnb; }))
      << "the gas monitor did not read the imported wallet's balance: " << console.state().dump();
  // The reward tracker refreshes for the new wallet at once.
  EXPECT_TRUE(within(15s, [&] { return console.state().contains("rwAge"); }))
      << "the reward tracker made no refresh for the imported wallet: " << console.state().dump();

  // Mining on: the job loop finds the epoch that nobody opened and opens it.
  auto started = console.post("/api/start");
  ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");
  const std::string opened = fmt::format(zh::epochOpened, next, "");
  ASSERT_NE(program.readUntil(opened, 120s).find(opened), std::string::npos)
      << "the job loop did not open the epoch";

  // From here transactions wait in the pool until the test mines a block (the chain mines one a
  // second of its own, which evm_setAutomine alone does not stop). The worker proves itself
  // against the reference vectors first (a minute or more on the processor device).
  ASSERT_TRUE(chain.ask("evm_setIntervalMining", Json::array({0})).has_value());
  auto count = [&](const char* tag) {
    auto n = chain.ask("eth_getTransactionCount", Json::array({dev.at("address"), tag}));
    return n ? n->dump() : std::string();
  };
  ASSERT_TRUE(within(900s, [&] { return count("pending") != count("latest"); }))
      << "no proof was sent: " << program.readUntil("\xff", 100ms);

  // The tracker's own refresh: once it has run, its next is a minute away.
  std::int64_t age = console.state().value("rwAge", std::int64_t{-1});
  ASSERT_TRUE(within(75s, [&] {
    const std::int64_t now = console.state().value("rwAge", std::int64_t{-1});
    const bool refreshed = now < age;
    age = now;
    return refreshed;
  }));
  EXPECT_FALSE(hasRowFor(console.state(), next));
  ASSERT_TRUE(chain.ask("evm_mine", Json::array()).has_value());
  const auto mined = Steady::now();

  // The proof's receipt: the submitter tells the tracker, which lists the epoch at once.
  EXPECT_TRUE(within(20s, [&] { return hasRowFor(console.state(), next); }))
      << "the proof's epoch is not in the rewards: " << console.state().dump();
  std::printf("the proof's epoch listed %.1f s after its block\n",
              std::chrono::duration<double>(Steady::now() - mined).count());
  EXPECT_GE(console.state().value("accepted", 0), 1);

  // Stopped with a proof of the next solution waiting in the pool: it gets its grace, the
  // program exits 0 within 5 s and its output ends with the stop line, whole.
  program.signal(SIGTERM);
  const auto signalled = Steady::now();
  EXPECT_EQ(program.waitExit(), 0);
  EXPECT_LT(Steady::now() - signalled, 5s);
  const std::string out = program.readUntil("\xff", 200ms);
  EXPECT_TRUE(out.ends_with(fmt::format("  {}\n", zh::exited)))
      << out.substr(out.size() > 600 ? out.size() - 600 : 0);

  std::ifstream records(dir + "/cairnrig-log.txt");
  std::string text((std::istreambuf_iterator<char>(records)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" openEpoch epoch=" + std::to_string(next) + " "), std::string::npos) << text;
  EXPECT_NE(text.find(" submit epoch=" + std::to_string(next) + " "), std::string::npos) << text;
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(configDir);
}

}  // namespace
