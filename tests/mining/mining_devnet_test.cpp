// The whole road of a proof on the PoCL processor device and a local chain (devnet/up on port
// 18800, a 2^16-element table, the difficulty floor 1000 held fixed): workers, job loop with
// epoch opening, submitter, gas monitor and rate sampler started as the entry sequence starts
// them, mining switched on as the console's start request does. One chain and one rig serve the
// tests of this suite, in order; chain time moves with anvil's controls.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "app/constants.hpp"
#include "app/messages_zh.hpp"
#include "cairnrig/program.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/views.hpp"
#include "devnet_chain.hpp"
#include "mining/epoch_open.hpp"
#include "mining/job_loop.hpp"
#include "mining/mining_state.hpp"
#include "mining/submit.hpp"
#include "mining/worker_task.hpp"
#include "pow/autolykos.hpp"
#include "scripted_node.hpp"
#include "table_text.hpp"
#include "test_data.hpp"

using namespace cairn;
using namespace cairn::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The local chain listens here; MiningRig passes it to DevnetChain, and the tests reach the chain
// only through the rig.
constexpr int port = 18800;
// Low enough that the processor device finds several proofs per second on the small table.
const mpz_class testDifficulty = 100000;

/// Waits (polling) until `done` holds or `limit` passes; returns whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  // The condition is tried before the time is looked at, so it is checked at least once and a
  // result that is already there costs no wait. The steady clock keeps the limit independent of
  // changes to the system time.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

/// One line of cairnrig-log.txt, its fields by name.
struct Record {
  std::string kind;
  std::map<std::string, std::string> fields;
};

/// The program as makeProgram assembles it, on one chain, running mining's tasks.
struct MiningRig {
  DevnetChain chain{port,
                    "--epochLength 3600 --submissionGrace 30 --tableSize 65536 --minDifficultyFloor 1000 "
                    "--targetSubmissions 0"};
  TestRoom room{"mining-devnet"};
  std::unique_ptr<Program> program = makeProgram({.files = room.files,
                                                  .log = room.log,
                                                  .rpc = endpointsConfig({chain.url()}),
                                                  .testDifficulty = testDifficulty});
  RpcClient* rpc = &program->rpc;
  ChainParams& params = program->chain;
  Session& session = program->session;
  SettingsStore& settings = program->settings;
  MiningState& mining = program->mining;
  GasState& gas = program->gas;
  WakeSignal& gasWake = program->gasWake;
  SolutionQueue& queue = program->solutionQueue;
  WorkerList& workers = program->workers;
  WalletId wallet;
  std::mutex mu;
  std::vector<std::uint64_t> rewardsTold;  // guarded by mu
  std::unique_ptr<SubmitEnv> submitEnv;
  std::vector<std::jthread> tasks;
  std::chrono::steady_clock::time_point switchedOn;

  bool start() {
    if (!chain.started()) return false;
    auto loaded = loadChainInfo(*rpc);
    if (!loaded) return false;
    program->bindChain(*loaded);
    auto key = parsePrivKey(devAccount().at("privateKey").get<std::string>());
    wallet = *program->sender.setSenderKey(*key);
    session.switchWallet(wallet);
    settings.apply({.proofsPerEpoch = 1, .duty = 100, .autoClaim = true, .claimEveryH = 6});

    // The program's submitter, told of each proof here as well as in the rewards.
    submitEnv = std::make_unique<SubmitEnv>(program->submitEnv);
    submitEnv->onProof = [this, told = program->submitEnv.onProof](std::uint64_t epoch, const WalletId& w) {
      told(epoch, w);
      std::lock_guard lock(mu);
      rewardsTold.push_back(epoch);
    };
    tasks = setupWorkers(program->workerEnv);
    if (tasks.empty()) return false;
    tasks.emplace_back([this](const std::stop_token& stop) { jobLoop(program->jobEnv, stop); });
    tasks.emplace_back([this](const std::stop_token& stop) { submitter(*submitEnv, queue, stop); });
    tasks.emplace_back([this](const std::stop_token& stop) { gasLoop(program->gasEnv, stop); });
    tasks.emplace_back([this](const std::stop_token& stop) { rateLoop(mining, stop); });
    switchedOn = std::chrono::steady_clock::now();
    session.setRunning(true);  // what the console's start request does
    return true;
  }

  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& l : room.log.logLines()) out.push_back(withoutTime(l));
    return out;
  }
  // Counts lines, not occurrences, so tests can require that a message appeared exactly once. The
  // text may be a fragment, which lets a caller leave out figures it cannot predict.
  std::size_t logged(const std::string& part) const {
    auto lines = logs();
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  std::vector<Record> records() const {
    std::vector<Record> out;
    std::ifstream in(room.file("cairnrig-log.txt"));
    // Matches each name=value pair anywhere in the line; a value ends at the first space. From "T
    // submit epoch=5 status=1" come the kind submit and the fields epoch 5 and status 1. It is
    // static because compiling a regex for every call would be wasteful.
    static const std::regex field(R"((\w+)=(\S+))");
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string time, kind;
      words >> time >> kind;
      Record r{kind, {}};
      for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it)
        r.fields[(*it)[1]] = (*it)[2];
      out.push_back(r);
    }
    return out;
  }
  std::uint64_t txCount() const {
    auto n = chain.ask("eth_getTransactionCount", Json::array({wallet.address.text(), "latest"}));
    // The node answers in hex, hence base 16. A failed request gives the largest 64-bit value,
    // which no real count reaches.
    return n && n->is_string() ? std::stoull(n->get<std::string>(), nullptr, 16) : ~0ull;
  }
  // Shifting the clock affects the next block, so one is mined at once to make the new time
  // visible to contract reads.
  void moveTime(std::uint64_t seconds) const {
    (void)chain.ask("evm_increaseTime", Json::array({seconds}));
    (void)chain.ask("evm_mine", Json::array());
  }
};

// Holds one rig for the whole suite, since starting a chain and preparing the device for each test
// would be slow. The tests therefore build on what earlier ones left behind, such as recorded
// proofs and the open epoch, and each restores the settings or balance that the next depends on.
class MiningOnDevnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = new MiningRig;
    started_ = rig_->start();
  }
  static void TearDownTestSuite() {
    delete rig_;  // stops and joins the tasks first
    rig_ = nullptr;
  }
  // A failure here keeps the test body from running, so no test works on a rig that is only partly
  // built.
  void SetUp() override { ASSERT_TRUE(started_) << "devnet/up, the chain parameters or the device failed"; }

  static MiningRig* rig_;
  static bool started_;
};
MiningRig* MiningOnDevnet::rig_ = nullptr;
bool MiningOnDevnet::started_ = false;

TEST_F(MiningOnDevnet, ProofsReachTheChainUpToTheEpochsCap) {
  MiningRig& r = *rig_;
  ASSERT_TRUE(waitFor([&] { return r.mining.counts().accepted >= 1; }, 900s))
      << ::testing::PrintToString(r.logs());
  const double firstProof =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - r.switchedOn).count();
  // ProofsPerEpoch 1: five successful proofs, then every worker waits for the next epoch.
  ASSERT_TRUE(waitFor(
      [&] {
        auto views = r.workers.views();
        return r.mining.counts().accepted == 5 && r.queue.size() == 0 &&
               std::ranges::all_of(views,
                                   [](const WorkerView& v) { return v.status == zh::statusCapReached; });
      },
      300s))
      << ::testing::PrintToString(r.logs());
  std::this_thread::sleep_for(3s);  // a solution taken just before the cap finishes its way
  const auto counts = r.mining.counts();
  EXPECT_EQ(counts.accepted, 5);
  EXPECT_EQ(counts.rejected, 0);
  EXPECT_EQ(counts.stale, 0);
  // Each proof is booked to the card that found it: the cards' own counts add up to the total.
  std::int64_t byCards = 0;
  for (std::size_t id = 0; id < r.workers.size(); ++id)
    byCards += r.mining.cardCounts(static_cast<std::int64_t>(id)).accepted;
  EXPECT_EQ(byCards, 5);

  auto job = r.mining.currentJob();
  ASSERT_TRUE(job);
  const std::uint64_t epoch = job->epoch;
  EXPECT_EQ(r.mining.submittedIn(epoch), 5);

  // Every "submit" record names a successful transaction of this wallet to the mining contract.
  std::vector<Record> submits;
  for (const auto& rec : r.records())
    if (rec.kind == "submit") submits.push_back(rec);
  ASSERT_EQ(submits.size(), 5u);
  mpz_class work = 0;
  std::uint64_t gas = 0;
  ElemBuf buf;
  for (const auto& s : submits) {
    SCOPED_TRACE(s.fields.at("tx"));
    EXPECT_EQ(s.fields.at("status"), "1");
    EXPECT_EQ(std::stoull(s.fields.at("epoch")), epoch);
    auto receipt = r.chain.ask("eth_getTransactionReceipt", Json::array({s.fields.at("tx")}));
    ASSERT_TRUE(receipt && receipt->is_object());
    EXPECT_EQ(receipt->at("status"), "0x1");
    EXPECT_EQ(receipt->at("from"), r.wallet.address.text());
    EXPECT_EQ(receipt->at("to"), miningAddr.text());
    EXPECT_EQ(std::stoull(receipt->at("gasUsed").get<std::string>(), nullptr, 16),
              std::stoull(s.fields.at("gas")));
    gas += std::stoull(s.fields.at("gas"));
    const mpz_class d(s.fields.at("diff"));
    EXPECT_EQ(d, testDifficulty);
    work += d;

    // The nonce again, from the contract's own job message and hit function.
    const std::uint64_t nonce = std::stoull(s.fields.at("nonce"));
    auto header = callAt(*r.rpc, jobHeaderData(epoch, r.wallet.address, d), BlockSel{"latest"});
    ASSERT_TRUE(header && header->size() == 32);
    Hash32 msg;
    std::ranges::copy(*header, msg.begin());
    auto theirs = callAt(*r.rpc,
                         calldata("hitFor(bytes32,uint64,uint32,uint32)",
                                  {msg, u64(nonce), u64(epoch), u64(r.params.tableSize)}),
                         BlockSel{"latest"});
    ASSERT_TRUE(theirs);
    Hash32 hit = hitCPU(buf, nonce, static_cast<std::uint32_t>(epoch), r.params.tableSize, msg);
    EXPECT_TRUE(std::ranges::equal(*theirs, hit));
    EXPECT_TRUE(meetsTarget(hit, *targetFor(d)));
  }
  EXPECT_EQ(workOf(*r.rpc, epoch, r.wallet.address).value_or(-1), work);
  // Our only transactions: the five proofs and the openings recorded beside them.
  std::size_t openings = 0;
  for (const auto& rec : r.records()) openings += rec.kind == "openEpoch" ? 1 : 0;
  EXPECT_EQ(r.txCount(), 5 + openings);
  EXPECT_EQ(r.mining.avgGas(), std::to_string(gas / 5));
  {
    std::lock_guard lock(r.mu);
    EXPECT_EQ(r.rewardsTold, std::vector<std::uint64_t>(5, epoch));
  }
  // Solutions queued past the cap were dropped with one message.
  std::int64_t found = 0;
  for (const auto& v : r.workers.views()) found += v.found;
  EXPECT_EQ(
      r.logged(fmt::format("{}1{}", textPiece(zh::epochCapReached, 2), textPiece(zh::epochCapReached, 3))),
      found > 5 ? 1u : 0u);
  EXPECT_GT(r.mining.avgRate(), 0);

  std::printf("first proof after %.1f s; %lld solutions found; gas per proof %llu\n", firstProof,
              static_cast<long long>(found), static_cast<unsigned long long>(gas / 5));
  RecordProperty("secondsToFirstProof", std::to_string(firstProof));
  RecordProperty("gasPerProof", std::to_string(gas / 5));
}

TEST_F(MiningOnDevnet, TheReadOnlyPreCheckRefusesADuplicate) {
  MiningRig& r = *rig_;
  r.session.setRunning(false);
  r.settings.apply({.proofsPerEpoch = 20,
                    .duty = 100,
                    .autoClaim = true,
                    .claimEveryH = 6});  // the cap no longer stands in the way
  Record first;
  for (const auto& rec : r.records())
    if (rec.kind == "submit") first = rec;
  ASSERT_FALSE(first.kind.empty());
  auto job = r.mining.currentJob();
  ASSERT_TRUE(job);
  const auto before = r.txCount();
  const auto rejected = r.mining.counts().rejected;
  SubmitEnv env = *r.submitEnv;
  handleSolution(env, job, std::stoull(first.fields.at("nonce")), mpz_class(first.fields.at("diff")), 0);
  EXPECT_EQ(r.mining.counts().rejected, rejected + 1);
  EXPECT_EQ(r.txCount(), before);
  EXPECT_EQ(r.logs().back(), fmt::format(zh::precheckRefused, "DuplicateSolution()"));
  r.settings.apply({.proofsPerEpoch = 1, .duty = 100, .autoClaim = true, .claimEveryH = 6});
}

TEST_F(MiningOnDevnet, TheGasMonitorPausesOneWeiShortAndResumesWhenToppedUp) {
  MiningRig& r = *rig_;
  auto price = r.rpc->rpcBig("eth_gasPrice", Json::array());
  ASSERT_TRUE(price);
  // The monitor's threshold: the current price times the gas allowed for one proof. At a price of
  // 10 and a limit of 100 it would be 1000, so 999 pauses and 1000 is enough.
  const mpz_class need = *price * submitGasLimit;
  // Wakes the monitor after each change, so that it reads the new balance at once instead of at
  // its next turn. An ASSERT inside returns from the lambda only, not from the test.
  auto setBalance = [&](const mpz_class& wei) {
    ASSERT_TRUE(
        r.chain.ask("anvil_setBalance", Json::array({r.wallet.address.text(), "0x" + wei.get_str(16)})));
    (void)r.gasWake.signal();
  };
  setBalance(need - 1);
  ASSERT_TRUE(waitFor([&] { return r.gas.paused(); }, 60s));
  // Mining is switched off during this test, so the monitor has to watch the balance regardless.
  // One line, however many times it reads the short balance.
  EXPECT_EQ(r.logged(std::string(textBefore(zh::gasPaused))), 1u);
  EXPECT_EQ(r.gas.view().bnbBalance, need - 1);
  setBalance(need);
  ASSERT_TRUE(waitFor([&] { return !r.gas.paused(); }, 60s));
  EXPECT_EQ(r.logged(std::string(textBefore(zh::gasResumed))), 1u);
  // Returns 1000 whole coins to the account, so that the tests after this one can pay for an
  // opening and for proofs.
  setBalance(mpz_class("1000000000000000000000"));
}

TEST_F(MiningOnDevnet, OpensTheEpochNobodyOpenedAndMinesIt) {
  MiningRig& r = *rig_;
  const std::uint64_t epoch = r.mining.currentJob()->epoch;
  r.moveTime(r.params.epochLength);
  r.session.setRunning(true);
  const std::string opened = fmt::format(zh::epochOpened, epoch + 1, "0x");
  ASSERT_TRUE(waitFor([&] { return r.logged(opened) == 1; }, 120s)) << ::testing::PrintToString(r.logs());
  bool recorded = false;
  for (const auto& rec : r.records())
    recorded |= rec.kind == "openEpoch" && rec.fields.at("epoch") == std::to_string(epoch + 1);
  EXPECT_TRUE(recorded);
  auto last = callU(*r.rpc, quarry_pit::lastOpenedEpoch);
  EXPECT_EQ(last.value_or(0), epoch + 1);
  EXPECT_EQ(r.logged(fmt::format("{}{}{}", textBefore(zh::epochOpenFailed), epoch + 1,
                                 textPiece(zh::epochOpenFailed, 1))),
            0u);
  // The workers move on to the new epoch and prove it.
  ASSERT_TRUE(waitFor([&] { return r.mining.submittedIn(epoch + 1) >= 1; }, 300s))
      << ::testing::PrintToString(r.logs());
  r.session.setRunning(false);
}

TEST_F(MiningOnDevnet, ASolutionPastItsWindowIsStaleAndSendsNothing) {
  MiningRig& r = *rig_;
  auto job = r.mining.currentJob();
  ASSERT_TRUE(job);
  // Wait for what is queued to drain, then close the window: End + grace - 6.
  ASSERT_TRUE(waitFor([&] { return r.queue.size() == 0; }, 60s));
  std::this_thread::sleep_for(3s);
  r.settings.apply({.proofsPerEpoch = 20,
                    .duty = 100,
                    .autoClaim = true,
                    .claimEveryH = 6});  // the cap no longer stands in the way
  const std::uint64_t now = r.chain.now();
  r.moveTime(job->end + r.params.submissionGrace - 6 - now);
  const auto before = r.txCount();
  const auto counts = r.mining.counts();
  SubmitEnv env = *r.submitEnv;
  handleSolution(env, job, 12345, testDifficulty, 0);
  EXPECT_EQ(r.mining.counts().stale, counts.stale + 1);
  EXPECT_EQ(r.mining.counts().rejected, counts.rejected);
  EXPECT_EQ(r.txCount(), before);
  EXPECT_EQ(r.logs().back(), fmt::format(zh::windowClosedDropped, job->epoch));
}

}  // namespace
