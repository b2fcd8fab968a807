// The metrics page as a dashboard reads it: parsed by the Prometheus client's own parser, and
// its figures the same as the state document's; served behind the Host guard.

#include "console/metrics.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/version.hpp"
#include "console/state.hpp"
#include "console_rig.hpp"
#include "platform/platform.hpp"

namespace cairn {
namespace {

using nlohmann::json;

/// The page's families as the Python client parses them; null when it refuses the page.
json parsed(const std::string& page) {
  // The page reaches the parser through a file because popen opens a pipe in one direction only,
  // here for the parser's output; the shell's "<" feeds the file to its standard input.
  const std::string file = testing::freshDir("metrics") + "/page.txt";
  if (!platform::writeFile(file, page, 0644)) return nullptr;
  std::FILE* out =
      ::popen((std::string(CAIRN_DEBIAN_PYTHON " " CAIRN_PARSE_METRICS " < ") + file).c_str(), "r");
  if (out == nullptr) return nullptr;
  std::string text;
  char buf[4096];
  // fread returns 0 at the end of the output, so a reply larger than the buffer is gathered in
  // pieces: 10000 bytes arrive as 4096, 4096 and 1808.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  // pclose waits for the parser and hands back its exit status. Anything but 0 counts as a refused
  // page, even if some text was printed first.
  if (::pclose(out) != 0) return nullptr;
  // With exceptions switched off, output that is not JSON gives a discarded value, for which
  // is_object() is false just as it is for null.
  return json::parse(text, nullptr, false);
}

/// The value of the family's sample with these labels (none: the unlabelled one).
std::optional<double> sample(const json& families, const std::string& family,
                             const json& labels = json::object()) {
  // An absent family and a family without these labels both give nullopt. A test that must tell
  // them apart asks contains() or reads the "samples" array itself.
  if (!families.contains(family)) return std::nullopt;
  // Each sample is an array with the labels at 1 and the value at 2. The labels must match as a
  // whole: asking for the device alone would not find a sample that also carries a name.
  for (const auto& s : families[family]["samples"])
    if (s[1] == labels) return s[2].get<double>();
  return std::nullopt;
}

// One device has readings and the other little more than a name, so the page can be checked both
// for a given figure and for a missing one.
StateInputs figures() {
  StateInputs in;
  in.running = true;
  in.uptimeS = 3600.5;
  in.settings.duty = 80;
  in.chainErr = "节点超时";
  WorkerFigures hot;
  // The quotes and the backslash are characters that the page has to escape inside a label value.
  hot.name = "RX \"7900\" \\ XT";
  hot.status = "挖矿中";
  hot.rate = 2.5e6;
  hot.sensors = {81.5, 250, 64, 94, std::nullopt};
  // The cap lies below the duty of 80 set above, so this device's ratio is 60 / 100 = 0.6, while
  // the one without a cap gets 80 / 100 = 0.8.
  hot.dutyCap = 60;
  hot.heatStopped = true;
  hot.hashes = 123'456'789'012'345'678;  // past 2^53, where a double would round the count
  WorkerFigures bare;
  bare.name = "GPU 1";
  in.mining.workers = {hot, bare};
  in.mining.accepted = 7;
  in.mining.rejected = 1;
  in.mining.stale = 2;
  in.mining.avgGas = "1050123";
  // In wei, 10^18 to one BNB, this is 1.2345. The state document's six decimals hold it without
  // rounding, so page and document can be compared for equality.
  in.mining.bnbBalance = mpz_class("1234500000000000000");
  in.mining.gasPriceHigh = true;
  in.mining.paused = true;
  // The amounts add up to the 1.75 expected below, although the flag differs between the two
  // entries. Both are exact in binary, so no tolerance is needed.
  in.rewards.rewards = {{5, "10", "1.5000", true, 0}, {6, "12", "0.2500", false, 30}};
  return in;
}

// Page and document are built from the same inputs. The expected value comes from the document
// where it has the figure, and is a literal where the page follows a rule of its own.
TEST(Metrics, ParseAndAgreeWithTheStateDocument) {
  const StateInputs in = figures();
  const json doc = stateDocument(in);
  const json families = parsed(metricsText(in));
  ASSERT_TRUE(families.is_object()) << metricsText(in);

  // These are the labels after parsing, so the name is the plain one again, without the page's
  // escapes. The device label is the worker's position as text.
  const json hot = {{"device", "0"}, {"name", "RX \"7900\" \\ XT"}};
  const json bare = {{"device", "1"}, {"name", "GPU 1"}};
  EXPECT_EQ(sample(families, "cairnrig_device_hashrate_hashes_per_second", hot), doc["workers"][0]["rate"]);
  // A missing rate reads as 0, but a missing temperature has no sample at all, because 0 degrees
  // would look like a real reading.
  EXPECT_EQ(sample(families, "cairnrig_device_hashrate_hashes_per_second", bare), 0);
  EXPECT_EQ(sample(families, "cairnrig_device_temperature_celsius", hot), doc["workers"][0]["temp"]);
  EXPECT_EQ(sample(families, "cairnrig_device_temperature_celsius", bare), std::nullopt);
  // The memory's temperature only where the card gives it; a hotspot it does not give is no series.
  EXPECT_EQ(sample(families, "cairnrig_device_memory_temperature_celsius", hot),
            doc["workers"][0]["memTemp"]);
  EXPECT_EQ(sample(families, "cairnrig_device_memory_temperature_celsius", bare), std::nullopt);
  // The samples are read directly because sample() would give nullopt for an absent family too;
  // here the family is present and its list is empty.
  EXPECT_EQ(families["cairnrig_device_hotspot_temperature_celsius"]["samples"], json::array());
  EXPECT_EQ(sample(families, "cairnrig_device_temperature_stopped", hot), 1);
  EXPECT_EQ(sample(families, "cairnrig_device_temperature_stopped", bare), 0);
  EXPECT_EQ(sample(families, "cairnrig_device_power_watts", hot), doc["workers"][0]["power"]);
  // The document gives the fan in percent and the page as a ratio, so 64 becomes 0.64.
  EXPECT_EQ(sample(families, "cairnrig_device_fan_ratio", hot), doc["workers"][0]["fan"].get<double>() / 100);
  EXPECT_EQ(sample(families, "cairnrig_device_duty_ratio", hot), 0.6) << "the limit's cap below the setting";
  EXPECT_EQ(sample(families, "cairnrig_device_duty_ratio", bare), 0.8);
  // The client names a counter's family without its _total, and its sample with it.
  EXPECT_EQ(families["cairnrig_proofs_accepted"]["type"], "counter");
  EXPECT_EQ(families["cairnrig_proofs_accepted"]["samples"][0][2], doc["accepted"]);
  EXPECT_EQ(families["cairnrig_proofs_rejected"]["samples"][0][2], doc["rejected"]);
  EXPECT_EQ(families["cairnrig_proofs_stale"]["samples"][0][2], doc["stale"]);
  EXPECT_EQ(sample(families, "cairnrig_proof_gas"), std::stod(doc["avgGas"].get<std::string>()));
  EXPECT_EQ(sample(families, "cairnrig_wallet_balance_bnb"), std::stod(doc["bnb"].get<std::string>()));
  EXPECT_EQ(sample(families, "cairnrig_rewards_unclaimed_cairn"), 1.75);
  EXPECT_EQ(sample(families, "cairnrig_chain_error"), 1);
  EXPECT_EQ(sample(families, "cairnrig_key_error"), 0);
  EXPECT_EQ(sample(families, "cairnrig_gas_price_high"), doc["gasPriceHigh"].get<bool>() ? 1 : 0);
  // The comparison with the document would also pass if both said false; the literal 1 shows that
  // the flag really came through.
  EXPECT_EQ(sample(families, "cairnrig_gas_price_high"), 1);
  EXPECT_EQ(sample(families, "cairnrig_build_info", {{"version", CAIRN_VERSION_TEXT}}), 1);
  EXPECT_EQ(sample(families, "cairnrig_uptime_seconds"), 3600.5);
  EXPECT_EQ(sample(families, "cairnrig_mining_on"), doc["running"].get<bool>() ? 1 : 0);
  EXPECT_EQ(sample(families, "cairnrig_mining_paused"), doc["paused"].get<bool>() ? 1 : 0);
  EXPECT_EQ(sample(families, "cairnrig_mining_paused"), 1);
  EXPECT_EQ(families["cairnrig_device_hashes"]["type"], "counter");
  EXPECT_EQ(sample(families, "cairnrig_device_hashes", bare), 0);
  // The line is searched for in the raw text because sample() gives a double. Doubles of this size
  // are 16 apart, so the count would come back as 123456789012345680.
  const std::string exact =
      "cairnrig_device_hashes_total{device=\"0\",name=\"RX \\\"7900\\\" \\\\ XT\"} "
      "123456789012345678\n";
  EXPECT_NE(metricsText(in).find(exact), std::string::npos) << metricsText(in);
}

// A card's rate is the rate it searches at: the moment it does anything else (stopped, paused,
// building a table, failed) it reads 0 in the state document and on the page, although the
// worker keeps its smoothed rate for the next difficulty choice.
TEST(Metrics, OnlyASearchingCardHasARate) {
  WorkerList list;
  GpuDevice device;
  device.name = "GPU 0";
  Worker& w = list.add(std::move(device));
  for (WorkerState state :
       {WorkerState::mining, WorkerState::idle, WorkerState::paused, WorkerState::priceHigh,
        WorkerState::waitingForJob, WorkerState::opening, WorkerState::selfTesting,
        WorkerState::buildingTable, WorkerState::capReached, WorkerState::cannotMine,
        WorkerState::failedTooOften, WorkerState::retrying, WorkerState::untrusted, WorkerState::tooHot}) {
    // The three figures change together under the worker's lock, and only the state differs
    // between rounds.
    w.locked([&](WorkerShared& shared) {
      shared.status = {state};
      shared.hashrate = 1e8;
      shared.hashes = 42;
    });
    SCOPED_TRACE(statusText({state}));
    const double want = state == WorkerState::mining ? 1e8 : 0;
    StateInputs in;
    // The views are taken anew in each round, after the state was set, so they show this state and
    // not the one before.
    in.mining.workers = list.views();
    const json doc = stateDocument(in);
    EXPECT_EQ(doc["workers"][0]["rate"], want);
    // With a single worker in the list, the total rate must equal that worker's rate.
    EXPECT_EQ(doc["instRate"], want);
    const json families = parsed(metricsText(in));
    const json labels = {{"device", "0"}, {"name", "GPU 0"}};
    EXPECT_EQ(sample(families, "cairnrig_device_hashrate_hashes_per_second", labels), want);
    EXPECT_EQ(sample(families, "cairnrig_device_hashes", labels), 42) << "the count stays";
    EXPECT_EQ(w.locked([](const WorkerShared& shared) { return shared.hashrate; }), 1e8);
  }
}

TEST(Metrics, UnknownFiguresAreLeftOut) {
  // With default inputs a gas figure and a balance have no value and their families disappear,
  // while a sum of no rewards and a flag that is not set are true zeros and stay.
  const json families = parsed(metricsText(StateInputs{}));
  ASSERT_TRUE(families.is_object());
  for (const char* absent : {"cairnrig_proof_gas", "cairnrig_wallet_balance_bnb"})
    EXPECT_FALSE(families.contains(absent)) << absent;
  EXPECT_EQ(sample(families, "cairnrig_rewards_unclaimed_cairn"), 0);
  EXPECT_EQ(sample(families, "cairnrig_gas_price_high"), 0);
}

TEST(Metrics, ServedBehindTheHostGuard) {
  testing::ConsoleRig rig;
  auto res = rig.request("GET", "/metrics", {});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_TRUE(parsed(res->body).is_object()) << res->body;
  // The path and method are those of the request that got 200; only the Host differs, so the 403
  // comes from the guard.
  auto foreign = rig.request("GET", "/metrics", {{"Host", "cairn.example:8789"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

}  // namespace
}  // namespace cairn
