// The metrics page as a dashboard reads it: parsed by the Prometheus client's own parser, and
// its figures the same as the state document's; served behind the Host guard.

#include "console/metrics.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "console/state.hpp"
#include "console_rig.hpp"
#include "platform/platform.hpp"

namespace cairn {
namespace {

using nlohmann::json;

/// The page's families as the Python client parses them; null when it refuses the page.
json parsed(const std::string& page) {
  const std::string file = testing::freshDir("metrics") + "/page.txt";
  if (!platform::writeFile(file, page, 0644)) return nullptr;
  std::FILE* out =
      ::popen((std::string(CAIRN_DEBIAN_PYTHON " " CAIRN_PARSE_METRICS " < ") + file).c_str(), "r");
  if (out == nullptr) return nullptr;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  if (::pclose(out) != 0) return nullptr;
  return json::parse(text, nullptr, false);
}

/// The value of the family's sample with these labels (none: the unlabelled one).
std::optional<double> sample(const json& families, const std::string& family,
                             const json& labels = json::object()) {
  if (!families.contains(family)) return std::nullopt;
  for (const auto& s : families[family]["samples"])
    if (s[1] == labels) return s[2].get<double>();
  return std::nullopt;
}

StateInputs figures() {
  StateInputs in;
  in.settings.duty = 80;
  in.chainErr = "节点超时";
  WorkerFigures hot;
  hot.name = "RX \"7900\" \\ XT";
  hot.status = "挖矿中";
  hot.rate = 2.5e6;
  hot.sensors = {81.5, 250, 64};
  hot.dutyCap = 60;
  WorkerFigures bare;
  bare.name = "GPU 1";
  bare.hung = true;
  in.mining.workers = {hot, bare};
  in.mining.accepted = 7;
  in.mining.rejected = 1;
  in.mining.stale = 2;
  in.mining.avgGas = "1050123";
  in.mining.bnbBalance = mpz_class("1234500000000000000");
  in.mining.gasPriceHigh = true;
  in.rewards.rewards = {{5, "10", "1.5000", true, 0}, {6, "12", "0.2500", false, 30}};
  return in;
}

TEST(Metrics, ParseAndAgreeWithTheStateDocument) {
  const StateInputs in = figures();
  const json doc = stateDocument(in);
  const json families = parsed(metricsText(in));
  ASSERT_TRUE(families.is_object()) << metricsText(in);

  const json hot = {{"device", "0"}, {"name", "RX \"7900\" \\ XT"}};
  const json bare = {{"device", "1"}, {"name", "GPU 1"}};
  EXPECT_EQ(sample(families, "cairnrig_device_hashrate_hashes_per_second", hot), doc["workers"][0]["rate"]);
  EXPECT_EQ(sample(families, "cairnrig_device_hashrate_hashes_per_second", bare), 0);
  EXPECT_EQ(sample(families, "cairnrig_device_temperature_celsius", hot), doc["workers"][0]["temp"]);
  EXPECT_EQ(sample(families, "cairnrig_device_temperature_celsius", bare), std::nullopt);
  EXPECT_EQ(sample(families, "cairnrig_device_power_watts", hot), doc["workers"][0]["power"]);
  EXPECT_EQ(sample(families, "cairnrig_device_fan_ratio", hot), doc["workers"][0]["fan"].get<double>() / 100);
  EXPECT_EQ(sample(families, "cairnrig_device_duty_ratio", hot), 0.6) << "the limit's cap below the setting";
  EXPECT_EQ(sample(families, "cairnrig_device_duty_ratio", bare), 0.8);
  EXPECT_EQ(sample(families, "cairnrig_device_hung", hot), 0);
  EXPECT_EQ(sample(families, "cairnrig_device_hung", bare), doc["workers"][1]["hung"].get<bool>() ? 1 : 0);
  EXPECT_EQ(sample(families, "cairnrig_device_hung", bare), 1);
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
  EXPECT_EQ(sample(families, "cairnrig_gas_price_high"), 1);
}

TEST(Metrics, UnknownFiguresAreLeftOut) {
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
  auto foreign = rig.request("GET", "/metrics", {{"Host", "cairn.example:8789"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

}  // namespace
}  // namespace cairn
