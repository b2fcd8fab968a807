#include "chain_faults.hpp"

#include <set>
#include <thread>

#include "app/constants.hpp"
#include "base/hex.hpp"
#include "base/keccak.hpp"
#include "steps.hpp"

namespace cairn::soak {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const mpz_class highBaseFee("50000000000");  // 50 gwei: fifty times what the idle chain asks
/// Two of the sender's receipt polls (every 1.5 s) and its record, on a loaded machine.
constexpr auto receiptSeen = 4s;

// The node's form for numbers: hex without leading zeros, so 0 gives "0x0" and 255 gives "0xff".
// Values must not be negative.
std::string quantity(const mpz_class& v) {
  return "0x" + v.get_str(16);
}

/// A quantity of an answer; 0 for none.
mpz_class bigOf(const json& value) {
  // A null, a missing field and text that is no quantity all come out as 0. Callers that must tell
  // a failure from a real zero need a check of their own.
  if (!value.is_string()) return 0;
  auto v = parseHexQuantity(value.get<std::string>());
  return v ? *v : mpz_class(0);
}
mpz_class bigOf(const Result<json>& answer) {
  return answer ? bigOf(*answer) : mpz_class(0);
}

/// The hashes of every transaction in blocks `first`..`last`.
std::set<std::string> txsIn(const testing::DevnetChain& chain, std::uint64_t first, std::uint64_t last) {
  // A set, so a transaction is listed once and later asked about once.
  std::set<std::string> out;
  for (std::uint64_t n = first; n <= last; ++n) {
    // With `false` the node sends transaction hashes instead of whole objects, which is why they
    // are read as strings below.
    auto block = chain.ask("eth_getBlockByNumber", json::array({quantity(n), false}));
    // A block that does not exist yet is passed over; the caller asks for one beyond the head it
    // saw.
    if (!block || !block->is_object()) continue;
    for (const auto& h : (*block)["transactions"]) out.insert(h.get<std::string>());
  }
  return out;
}

}  // namespace

std::string proofSelector() {
  const Hash32 h = keccakText("submit(uint256,address,uint16,uint64,uint256)");
  return "0x" + toHex(std::span(h).first<4>());
}

ChainFaults::ChainFaults(testing::DevnetChain& chain, const Address& wallet, RunLog& log)
    : chain_(chain), wallet_(wallet), log_(log) {}

std::uint64_t ChainFaults::epochAt(std::uint64_t time) const {
  const auto& p = chain_.desc().at("parameters");
  const auto genesis = p.at("genesis").get<std::uint64_t>();
  // A time before genesis counts as epoch 0, since the unsigned difference would wrap. The
  // division rounds down, so the last second of an epoch still belongs to it.
  return time < genesis ? 0 : (time - genesis) / p.at("epochLength").get<std::uint64_t>();
}

void ChainFaults::restart(std::chrono::seconds down) {
  const double begin = log_.now();
  const bool back = chain_.restart(static_cast<int>(down.count()));
  log_.add("faults", {{"kind", stepName(Step::chainRestart)},
                      {"target", "chain"},
                      {"begin", begin},
                      {"end", log_.now()},
                      {"injected", back},
                      {"downSeconds", down.count()}});
}

void ChainFaults::reorgAfterWalletTx(int depth, bool rollback) {
  const double begin = log_.now();
  const Step step = rollback ? Step::rollback : Step::reorg;
  // The newest block holds a transaction of the wallet's: the reorganisation takes it away. The
  // reorg holds the chain's blocks first, long enough for the sender's receipt polls to see the
  // block, so that the lane has returned the receipt and must find it gone again before its
  // next transaction; the rollback comes at once, while the sender still waits for the receipt.
  std::uint64_t ours = 0;
  bool found = false;
  bool held = false;
  for (auto end = std::chrono::steady_clock::now() + 180s;
       !found && std::chrono::steady_clock::now() < end;) {
    auto block = chain_.ask("eth_getBlockByNumber", json::array({"latest", true}));
    if (block && block->is_object())
      for (const auto& tx : (*block)["transactions"])
        // The reorg waits for a proof: the rigs open an epoch with the very same bytes, so an
        // opening taken away may come back from the other rig before its sender looks again.
        if (tx.value("from", "") == wallet_.text() &&
            (rollback || tx.value("input", "").starts_with(proofSelector()))) {
          ours = bigOf((*block)["number"]).get_ui();
          found = true;
        }
    if (found && !rollback) {
      held = chain_.ask("evm_setIntervalMining", json::array({0})).has_value();
      // A block that came before the hold would keep a reorg of `depth` from reaching ours.
      if (bigOf(chain_.ask("eth_blockNumber", json::array())) != ours) {
        (void)chain_.ask("evm_setIntervalMining", json::array({1}));
        held = false;
        found = false;
      }
    }
    if (!found) std::this_thread::sleep_for(250ms);
  }
  if (!found) {
    log_.add("faults", {{"kind", stepName(step)},
                        {"target", "chain"},
                        {"begin", begin},
                        {"end", log_.now()},
                        {"injected", false},
                        {"why", "no block with a transaction of the wallet within 180 s"}});
    return;
  }
  if (held) std::this_thread::sleep_for(receiptSeen);
  // Blocks keep coming while we ask: look a little further back than the depth, and after the
  // change see which transactions the chain no longer knows.
  const auto seen = txsIn(chain_, ours > 3 ? ours - 3 : 0, ours + 1);
  auto done = rollback ? chain_.ask("anvil_rollback", json::array({depth}))
                       : chain_.ask("anvil_reorg", json::array({depth, json::array()}));
  // The moment the chain lost them: a rig's lane is judged by how soon it gives them back.
  const double changedAt = log_.now();
  if (held) (void)chain_.ask("evm_setIntervalMining", json::array({1}));
  json removed = json::array();
  for (const auto& hash : seen) {
    auto tx = chain_.ask("eth_getTransactionByHash", json::array({hash}));
    if (tx && tx->is_null()) removed.push_back(hash);
  }
  log_.add("faults", {{"kind", stepName(step)},
                      {"target", "chain"},
                      {"begin", begin},
                      {"end", log_.now()},
                      {"injected", done.has_value() && !removed.empty()},
                      {"depth", depth},
                      {"afterBlock", ours},
                      {"heldSeconds", held ? receiptSeen.count() : 0},
                      {"changedAt", changedAt},
                      {"removedTxs", removed}});
}

void ChainFaults::drainBalance(std::chrono::seconds hold) {
  const double begin = log_.now();
  // Read before anything is changed, because this is the amount put back at the end.
  const mpz_class before = bigOf(chain_.ask("eth_getBalance", json::array({wallet_.text(), "latest"})));
  const mpz_class price = bigOf(chain_.ask("eth_gasPrice", json::array()));
  // Half of one proof at the node's price: below the pause threshold whatever the price does.
  const mpz_class left = price * mpz_class(std::to_string(submitGasLimit)) / 2;
  const bool drained =
      chain_.ask("anvil_setBalance", json::array({wallet_.text(), quantity(left)})).has_value();
  std::this_thread::sleep_for(hold);
  // Sets the old amount outright, so whatever the wallet spent or received during the hold is
  // overwritten.
  const bool refilled =
      chain_.ask("anvil_setBalance", json::array({wallet_.text(), quantity(before)})).has_value();
  // `before > 0` matters because a balance that could not be read also comes out as 0.
  log_.add("faults", {{"kind", stepName(Step::balanceDrain)},
                      {"target", "chain"},
                      {"begin", begin},
                      {"end", log_.now()},
                      {"injected", drained && refilled && before > 0},
                      {"balanceWei", before.get_str()},
                      {"drainedToWei", left.get_str()}});
}

void ChainFaults::raiseBaseFee(std::chrono::seconds hold) {
  const double begin = log_.now();
  auto latest = chain_.ask("eth_getBlockByNumber", json::array({"latest", false}));
  // The fee to return to, read before the first raise.
  const mpz_class before = latest && latest->is_object() ? bigOf((*latest)["baseFeePerGas"]) : mpz_class(0);
  bool raised = true;
  // The next block's fee only: set again for every block of the hold.
  for (auto end = std::chrono::steady_clock::now() + hold; std::chrono::steady_clock::now() < end;) {
    // Once a call has failed, `&&` skips those of the later rounds; the hold runs out and the
    // fault is not recorded as injected.
    raised = raised &&
             chain_.ask("anvil_setNextBlockBaseFeePerGas", json::array({quantity(highBaseFee)})).has_value();
    std::this_thread::sleep_for(400ms);
  }
  const bool lowered =
      chain_.ask("anvil_setNextBlockBaseFeePerGas", json::array({quantity(before)})).has_value();
  log_.add("faults", {{"kind", stepName(Step::baseFee)},
                      {"target", "chain"},
                      {"begin", begin},
                      {"end", log_.now()},
                      {"injected", raised && lowered},
                      {"raisedToWei", highBaseFee.get_str()},
                      {"loweredToWei", before.get_str()}});
}

bool ChainFaults::seedClaimable(int count) {
  // An unreadable chain time gives no epoch to count from, so nothing is booked or logged.
  const std::uint64_t t = now();
  if (t == 0) return false;
  // At epoch 1000 the bookable range is 850 to 930. The subtractions are unsigned and need a
  // current epoch of at least 150.
  const std::uint64_t current = epochAt(t);
  // Claimable for over an hour: the end plus grace lies an hour and more in the past. Within
  // the latest 168 epochs, which is how far back a starting rig looks.
  const std::uint64_t newest = current - 70, oldest = current - 150;
  std::string epochs;
  json booked = json::array();
  {
    // Held only while epochs are picked, not during the slow seeding. Two callers at once
    // therefore get different epochs without waiting for each other's seed.
    std::lock_guard lock(seedMu_);
    // Moves the position up when the window has passed it. At epoch 1000 a first call for two
    // books 850 and 851, the next one 852 and 853.
    nextSeed_ = std::max(nextSeed_, oldest);
    // Stops at the newest allowed epoch, so fewer than `count` may be booked, or none.
    for (int i = 0; i < count && nextSeed_ <= newest; ++i, ++nextSeed_) {
      epochs += (epochs.empty() ? "" : ",") + std::to_string(nextSeed_);
      booked.push_back(nextSeed_);
    }
  }
  // The position has already moved on, so epochs whose seeding fails are not tried again.
  const bool done = !epochs.empty() && chain_.seed(epochs, false);
  log_.add("seeds", {{"epochs", booked}, {"done", done}});
  return done;
}

}  // namespace cairn::soak
