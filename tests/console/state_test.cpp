// The state document built from hand-made figures: which members are present when, and what
// they hold.

#include "console/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "console/json_io.hpp"

namespace cairn {
namespace {

using nlohmann::json;

// Collects the top-level names only; names inside nested objects such as a worker are not
// gathered. The result is a set, so comparing it with another shows missing and surplus members
// alike, whatever their order.
std::set<std::string> members(const json& doc) {
  std::set<std::string> out;
  for (const auto& [k, v] : doc.items()) out.insert(k);
  return out;
}

const std::set<std::string> always = {
    "accepted",        "addr",          "autoClaim",     "avgGas",       "avgRate",      "cairnBalance",
    "chainErr",        "claimEvery",    "curPending",    "devErr",       "duty",         "instRate",
    "keyErr",          "keysEncrypted", "tempLimit",     "logs",         "lotsCredited", "lotsProgress",
    "myWork",          "netHash",       "now",           "paused",       "ppe",          "prevHash",
    "recordErr",       "rejected",      "removed",       "rewards",      "running",      "rwErr",
    "stale",           "tableSize",     "test",          "version",      "workers",      "gasPriceHigh",
    "maxGasPriceGwei", "tempStop",      "metricsListen", "disabledCards"};

TEST(StateDocument, WithNothingKnownHoldsOnlyTheAlwaysMembers) {
  StateInputs in;
  in.unixNow = 1'700'000'000;
  in.mining.clockSkew = -7;
  const json doc = stateDocument(in);
  EXPECT_EQ(members(doc), always);
  EXPECT_EQ(doc["addr"], "");
  EXPECT_EQ(doc["version"], "1.0");
  EXPECT_EQ(doc["keysEncrypted"], true);
  EXPECT_EQ(doc["rewards"], nullptr);
  EXPECT_EQ(doc["workers"], json::array());
  EXPECT_EQ(doc["now"], 1'700'000'000 - 7);
  EXPECT_EQ(doc["ppe"], 2);
  EXPECT_EQ(doc["claimEvery"], 6.0);
  EXPECT_EQ(doc["maxGasPriceGwei"], 10.0);
  EXPECT_EQ(doc["gasPriceHigh"], false);
  EXPECT_EQ(doc["disabledCards"], json::array());
}

// The two pauses are told apart; the price shown is the quote that paused mining.
TEST(StateDocument, PausedForTheGasPriceBesideItsCeiling) {
  StateInputs in;
  in.settings.maxGasPriceGwei = 0.5;
  in.mining.gasPriceHigh = true;
  in.mining.gasPrice = mpz_class("5000000000000");
  const json doc = stateDocument(in);
  EXPECT_EQ(doc["gasPriceHigh"], true);
  EXPECT_EQ(doc["paused"], false);
  EXPECT_EQ(doc["maxGasPriceGwei"], 0.5);
  EXPECT_EQ(doc["gasPriceGwei"], "5000.00");
}

TEST(StateDocument, AddressInChecksumForm) {
  StateInputs in;
  // Given in lower case, so the capitals expected below can come only from the checksum form,
  // which encodes the checksum in the case of the hex letters.
  in.walletAddr = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"_address;
  EXPECT_EQ(stateDocument(in)["addr"], "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
}

TEST(StateDocument, JobMembers) {
  StateInputs in;
  // The grace period is counted from the end of the job's epoch: 1,700,003,600 + 600 =
  // 1,700,004,200.
  in.submissionGrace = 600;
  in.mining.submittedThisEpoch = 3;
  Job job;
  job.epoch = 12;
  job.end = 1'700'003'600;
  // The shared job is a constant copy. Later changes to the local job do not reach it, which is
  // why a new one is made before the second document.
  in.job = std::make_shared<const Job>(job);
  json doc = stateDocument(in);
  EXPECT_EQ(doc["epoch"], 12);
  EXPECT_EQ(doc["epochEnd"], 1'700'003'600);
  EXPECT_EQ(doc["graceEnd"], 1'700'004'200);
  // An unset difficulty and an unset reward have different placeholders, and both members are
  // present as soon as there is a job.
  EXPECT_EQ(doc["minDiff"], "<nil>");
  EXPECT_EQ(doc["epochReward"], "");
  EXPECT_EQ(doc["submittedThisEpoch"], 3);

  // Thirty digits exceed 64 bits and the exact range of a double, so the figure has to travel as
  // decimal text to keep every digit.
  job.state.minDiff = mpz_class("123456789012345678901234567890");
  job.state.reward = mpz_class("1000499999999999999999");  // 1000.4999… tokens
  in.job = std::make_shared<const Job>(job);
  doc = stateDocument(in);
  EXPECT_EQ(doc["minDiff"], "123456789012345678901234567890");
  EXPECT_EQ(doc["epochReward"], "1000");
}

// One row of the table below: an empty balance or gas price means that the figure is unknown,
// which differs from a known zero.
struct GasCase {
  std::string name;
  OptBig balance;
  OptBig gasPrice;
  json want;  ///< the balance and gas members exactly
};

class GasMembers : public ::testing::TestWithParam<GasCase> {};

TEST_P(GasMembers, PresentWhenKnown) {
  StateInputs in;
  in.mining.bnbBalance = GetParam().balance;
  in.mining.gasPrice = GetParam().gasPrice;
  const json doc = stateDocument(in);
  // Starts as an empty object because a default json value is null, which would not equal the
  // empty object wanted when nothing is known.
  json got = json::object();
  // Only these names are copied, so unrelated members cannot disturb the comparison, yet an
  // unexpected one of them still fails it. The presence check comes first because reading a
  // missing name from a constant document is undefined.
  for (const char* k : {"bnb", "bnbLow", "gasPriceGwei", "proofCostLo", "proofCostHi", "proofsLeft"})
    if (doc.contains(k)) got[k] = doc[k];
  EXPECT_EQ(got, GetParam().want);
}

// The low mark is below 0.005 BNB, that is 5×10^15 wei. One wei less prints the same rounded text
// but sets bnbLow, so the flag must come from the exact integer. At 1 gwei the costs are 1,040,000
// and 1,120,000 gas, or 0.001040 and 0.001120 BNB. proofsLeft needs a balance and a price above
// zero, since it divides by the cost.
INSTANTIATE_TEST_SUITE_P(Figures, GasMembers,
                         ::testing::Values(GasCase{"nothing-known", std::nullopt, std::nullopt,
                                                   json::object()},
                                           GasCase{"exactly-0_005-BNB",
                                                   mpz_class("5000000000000000"),
                                                   std::nullopt,
                                                   {{"bnb", "0.005000"}, {"bnbLow", false}}},
                                           GasCase{"one-wei-less",
                                                   mpz_class("4999999999999999"),
                                                   std::nullopt,
                                                   {{"bnb", "0.005000"}, {"bnbLow", true}}},
                                           GasCase{"gas-price-zero",
                                                   mpz_class("5000000000000000"),
                                                   mpz_class(0),
                                                   {{"bnb", "0.005000"},
                                                    {"bnbLow", false},
                                                    {"gasPriceGwei", "0.00"},
                                                    {"proofCostLo", "0.000000"},
                                                    {"proofCostHi", "0.000000"}}},
                                           GasCase{"price-without-balance",
                                                   std::nullopt,
                                                   mpz_class(1'000'000'000),
                                                   {{"gasPriceGwei", "1.00"},
                                                    {"proofCostLo", "0.001040"},
                                                    {"proofCostHi", "0.001120"}}},
                                           // 0.1 BNB / (1.5 gwei × 1,120,000 gas) = 59.5…: rounded down.
                                           GasCase{"proofs-left-rounded-down",
                                                   mpz_class("100000000000000000"),
                                                   mpz_class(1'500'000'000),
                                                   {{"bnb", "0.100000"},
                                                    {"bnbLow", false},
                                                    {"gasPriceGwei", "1.50"},
                                                    {"proofCostLo", "0.001560"},
                                                    {"proofCostHi", "0.001680"},
                                                    {"proofsLeft", "59"}}}),
                         testing::CaseName{});

TEST(StateDocument, WorkersAndTheInstantRateOfSearchingOnesOnly) {
  const std::string mining(zh::statusMining);
  StateInputs in;
  in.mining.workers = {
      {.name = "GPU 0",
       .status = mining,
       .rate = 1500.5,
       .epoch = 12,
       .diff = "2500",
       .found = 3,
       .state = WorkerState::mining},
      {.name = "GPU 1",
       .status = fmt::format(zh::statusBuildingTable, 12),
       .rate = 900,
       .epoch = 12,
       .state = WorkerState::buildingTable},
      {.name = "GPU 2", .status = std::string(zh::statusRetrying), .rate = 7, .state = WorkerState::retrying},
      {.name = "GPU 3",
       .status = mining,
       .rate = 100,
       .epoch = 12,
       .diff = "10",
       .found = 1,
       .state = WorkerState::mining}};
  const json doc = stateDocument(in);
  EXPECT_EQ(doc["instRate"], 1600.5);
  ASSERT_EQ(doc["workers"].size(), 4u);
  EXPECT_EQ(doc["workers"][0], (json{{"name", "GPU 0"},
                                     {"status", mining},
                                     {"rate", 1500.5},
                                     {"epoch", 12},
                                     {"diff", "2500"},
                                     {"found", 3},
                                     {"fatal", ""},
                                     {"index", 0},
                                     {"card", ""},
                                     {"enabled", true},
                                     {"accepted", 0},
                                     {"rejected", 0},
                                     {"stale", 0},
                                     {"hung", false}}));

  EXPECT_EQ(doc["workers"][1]["rate"], 900.0);
  EXPECT_EQ(doc["workers"][2]["epoch"], -1);
}

// Each card says whether the settings leave it out and how its own proofs fared.
TEST(StateDocument, EachCardInUseOrLeftOutWithItsOwnCounts) {
  const std::string off(zh::statusCardOff);
  StateInputs in;
  in.settings.disabledCards.ids = {"0000:03:00.0"};
  in.mining.accepted = 5;
  in.mining.workers = {{.name = "GPU 0",
                        .status = off,
                        .state = WorkerState::off,
                        .card = "0000:03:00.0",
                        .proofs = {2, 1, 0, 0}},
                       {.name = "GPU 1",
                        .status = std::string(zh::statusMining),
                        .rate = 10,
                        .epoch = 3,
                        .diff = "1",
                        .found = 4,
                        .state = WorkerState::mining,
                        .index = 1,
                        .card = "gfx1030 #0",
                        .proofs = {3, 0, 2, 1}}};
  const json doc = stateDocument(in);
  EXPECT_EQ(doc["disabledCards"], json::array({"0000:03:00.0"}));
  EXPECT_EQ(doc["accepted"], 5);
  struct Want {
    const char* card;
    bool enabled;
    int accepted, rejected, stale;
  };
  const Want want[] = {{"0000:03:00.0", false, 2, 1, 0}, {"gfx1030 #0", true, 3, 0, 2}};
  for (std::size_t i = 0; i < 2; ++i) {
    const json& w = doc["workers"][i];
    SCOPED_TRACE(want[i].card);
    EXPECT_EQ(w["card"], want[i].card);
    EXPECT_EQ(w["enabled"], want[i].enabled);
    EXPECT_EQ(w["accepted"], want[i].accepted);
    EXPECT_EQ(w["rejected"], want[i].rejected);
    EXPECT_EQ(w["stale"], want[i].stale);
  }
}

// Each figure only when the card gives it; efficiency needs both the rate and the power.
TEST(StateDocument, SensorMembersOfAWorker) {
  const std::string mining(zh::statusMining);
  StateInputs in;
  in.settings.tempLimitC = 80;
  in.mining.workers = {{.name = "GPU 0",
                        .status = mining,
                        .rate = 3000,
                        .epoch = 12,
                        .diff = "1",
                        .state = WorkerState::mining,
                        .sensors = {82, 150, 65, 96, 101},
                        .dutyCap = 70,
                        .pci = "0000:03:00.0"},
                       {.name = "GPU 1",
                        .status = mining,
                        .epoch = 12,
                        .diff = "1",
                        .state = WorkerState::mining,
                        .sensors = {60, 0, std::nullopt},
                        .sensorsStale = true,
                        .index = 1},
                       {.name = "GPU 2",
                        .status = std::string(zh::statusTooHot),
                        .state = WorkerState::tooHot,
                        .index = 2,
                        .heatStopped = true}};
  const json doc = stateDocument(in);
  EXPECT_EQ(doc["tempLimit"], 80);
  const json& hot = doc["workers"][0];
  EXPECT_EQ(hot["temp"], 82.0);
  EXPECT_EQ(hot["memTemp"], 96.0);
  EXPECT_EQ(hot["hotspotTemp"], 101.0);
  EXPECT_EQ(hot["pci"], "0000:03:00.0");
  EXPECT_FALSE(hot.contains("heatStopped"));
  EXPECT_EQ(doc["workers"][2]["heatStopped"], true);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(doc["workers"][i]["index"], i);
  EXPECT_EQ(hot["power"], 150.0);
  EXPECT_EQ(hot["fan"], 65.0);
  EXPECT_EQ(hot["efficiency"], 20.0);
  EXPECT_EQ(hot["dutyCap"], 70);
  EXPECT_FALSE(hot.contains("sensorsStale"));
  const json& stale = doc["workers"][1];
  EXPECT_EQ(stale["sensorsStale"], true);
  for (const char* absent : {"fan", "efficiency", "dutyCap", "memTemp", "hotspotTemp", "pci", "heatStopped"})
    EXPECT_FALSE(stale.contains(absent)) << absent;
  for (const char* absent : {"temp", "power", "fan", "efficiency", "sensorsStale", "dutyCap", "memTemp"})
    EXPECT_FALSE(doc["workers"][2].contains(absent)) << absent;
}

TEST(StateDocument, RewardMembers) {
  StateInputs in;
  // A fixed wall clock makes the age of the rewards independent of when the test runs.
  in.wallNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // Has to be a reference: a copy would take the values below and leave the inputs empty.
  auto& r = in.rewards;
  r.rewards = {{7, "1234", "1.5000", true, 0}, {8, "999", "0.2500", false, 61}};
  r.lotsProgress = mpz_class("12500000000000000000");
  // Token amounts are shown to four decimals, rounded to nearest: 12.3456789 becomes 12.3457,
  // where cutting would give 12.3456.
  r.lotsCredited = mpz_class("12345678900000000000");
  r.cairnBalance = mpz_class(0);
  r.myWork = mpz_class(250);
  r.netWork = mpz_class(1000);
  r.curPending = mpz_class("1234560000000000000");
  r.netHash = 5e15;
  r.prevHash = 999.99;
  r.rwErr = "节点超时";
  // The age is cut to whole seconds, so 4.9 s gives 4 and not 5.
  r.rewardsAt = in.wallNow - std::chrono::milliseconds(4'900);
  const json doc = stateDocument(in);
  // Each inner list of name and value pairs becomes an object, and the outer list of two objects
  // becomes an array.
  EXPECT_EQ(
      doc["rewards"],
      (json{{{"epoch", 7}, {"work", "1234"}, {"pending", "1.5000"}, {"ready", true}, {"readyIn", 0}},
            {{"epoch", 8}, {"work", "999"}, {"pending", "0.2500"}, {"ready", false}, {"readyIn", 61}}}));
  EXPECT_EQ(doc["lotsProgress"], "12.5000");
  EXPECT_EQ(doc["lotsCredited"], "12.3457");
  EXPECT_EQ(doc["cairnBalance"], "0.0000");
  EXPECT_EQ(doc["myWork"], "250");
  EXPECT_EQ(doc["netWork"], "1000");
  // Own work over network work: 250 / 1000.
  EXPECT_EQ(doc["share"], 0.25);
  EXPECT_EQ(doc["curPending"], "1.2346");
  EXPECT_EQ(doc["netHash"], 5e15);
  EXPECT_EQ(doc["prevHash"], 999.99);
  EXPECT_EQ(doc["rwErr"], "节点超时");
  EXPECT_EQ(doc["rwAge"], 4);
}

TEST(StateDocument, ShareNeedsNetworkWorkAboveZeroAndOwnWork) {
  for (const auto& [net, mine] :
       {std::pair<OptBig, OptBig>{mpz_class(0), mpz_class(5)}, {mpz_class(10), std::nullopt}}) {
    StateInputs in;
    in.rewards.netWork = net;
    in.rewards.myWork = mine;
    const json doc = stateDocument(in);
    EXPECT_TRUE(doc.contains("netWork"));
    EXPECT_FALSE(doc.contains("share"));
    EXPECT_FALSE(doc.contains("rwAge"));
  }
}

// A Chinese error cut at 220 bytes once split a character, and the whole document failed to
// encode; the cut now ends on a character boundary and the line travels unchanged.
TEST(StateDocument, ACutChineseLogLineKeepsTheDocumentValid) {
  // Each round adds six characters of three bytes, so the loop ends at 23 × 18 = 414 bytes. As 220
  // is not a multiple of three, a plain cut there would fall inside the 74th character.
  std::string error;
  while (error.size() < 400) error += "节点返回异常";
  // The prefix is joined after the cut, so it does not shift where the cut falls in the error
  // text.
  const std::string line = "12:00:00  发送失败：" + logCut(error);
  StateInputs in;
  in.logs = {line};
  const std::string text = jsonText(stateDocument(in));
  // The last argument turns exceptions off: invalid text yields a discarded value, which the next
  // check reports together with the text.
  const json back = json::parse(text, nullptr, false);
  ASSERT_FALSE(back.is_discarded()) << text;
  EXPECT_EQ(back["logs"][0], line);
  EXPECT_TRUE(line.ends_with("…"));
  // These bytes are U+FFFD in UTF-8. An encoder that replaced broken characters would also give
  // valid JSON, so validity alone would not prove that the cut was right.
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";
}

}  // namespace
}  // namespace cairn
