// The submitter: turns each queued solution into a proof transaction, and refuses to spend
// gas on one that cannot count.

#include "mining/submit.hpp"

#include "app/constants.hpp"
#include "app/messages_zh.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/reads.hpp"
#include "chain/rpc_errors.hpp"

namespace cairn {

namespace {
// The window closes this long before the contract's own limit, so that a transaction sent at
// the last moment still reaches a block in time.
constexpr std::uint64_t windowMargin = 6;
/// Where the outcome of a proof transaction is booked: owners that live as long as the program,
/// since a reorganisation may report on a proof long after the submitter moved on.
struct ProofBook {
  Log& log;
  MiningState& mining;
  std::function<void(std::uint64_t epoch, const WalletId& wallet)> onProof;
};

/// Counts, logs and records what sending a proof came to.
void bookOutcome(const ProofBook& book, const Job& j, std::uint64_t nonce, const mpz_class& diff,
                 std::int64_t card, const Result<Receipt>& sent) {
  if (!sent && isMoot(sent.error())) return;
  // Refused unsigned for the gas price: no gas spent and no transaction to record, and the
  // contract never saw the proof, so it counts as none of accepted, rejected or stale.
  if (!sent && sent.error().kind == LaneRefusal::gasPriceHigh) {
    book.log.logf(zh::submitFailed, sent.error().text);
    return;
  }
  if (!sent) {
    std::string why = logCut(sent.error().text);
    book.mining.countRejected(card);
    book.log.logf(zh::submitFailed, why);
    book.log.appendLog(
        fmt::format("submit-error epoch={} nonce={} diff={} err={}", j.epoch, nonce, diff, why));
    return;
  }
  const Receipt& r = *sent;
  book.log.appendLog(fmt::format("submit epoch={} nonce={} diff={} tx={} status={} gas={}", j.epoch, nonce,
                                 diff, r.hash, r.status, r.gasUsed));
  book.mining.countMined(j.epoch, j.wallet, card, r.status == 1, r.gasUsed);
  if (r.status != 1) {
    book.log.logf(zh::proofReverted, r.hash);
    return;
  }
  book.log.logf(zh::proofMined, j.epoch, diff, r.gasUsed, r.hash);
  if (book.onProof) book.onProof(j.epoch, j.wallet);
}

/// A mined proof that a reorganisation took away: taken back from the counts, then booked again
/// as what sending it again came to, or as stale when its window had closed.
void bookRemoval(const ProofBook& book, const Job& j, std::uint64_t nonce, const mpz_class& diff,
                 std::int64_t card, const Reorged& r) {
  // A reverted proof was counted rejected, and stays so.
  if (r.lost.status != 1) return;
  book.mining.countRemoved(j.epoch, j.wallet, card);
  book.log.logf(zh::proofRemoved, j.epoch, r.lost.hash);
  if (!r.again) {
    book.mining.countStale(card);
    book.log.logf(zh::removedProofTooLate, j.epoch);
    return;
  }
  bookOutcome(book, j, nonce, diff, card, *r.again);
}

}  // namespace

std::uint64_t blockTime(RpcClient& rpc, MiningState& mining, const Clock& clock) {
  const auto localNow = [&clock] { return unixSeconds(clock.now()); };
  const auto local = localNow();
  auto block = getBlock(rpc, "latest");
  // A failed read can take long (a node that times out): the clock read before it would be stale
  // and let a window that closed meanwhile pass.
  if (!block) return static_cast<std::uint64_t>(localNow() + mining.clockSkew());
  mining.setClockSkew(static_cast<std::int64_t>(block->time) - local);
  return block->time;
}

void handleSolution(SubmitEnv& env, const std::shared_ptr<const Job>& job, std::uint64_t nonce,
                    const mpz_class& diff, std::int64_t card) {
  const Job& j = *job;
  const std::int64_t c = env.mining.submittedIn(j.epoch);
  const auto loaded = env.session.wallet();
  const std::int64_t p = env.settings.settings().proofsPerEpoch;

  // A solution mined for a previous wallet would credit and charge the wrong one.
  if (loaded != j.wallet) return;
  const Address& wallet = j.wallet.address;
  if (c >= proofCapFactor * p) {
    if (j.epoch != env.capLoggedEpoch) {
      env.capLoggedEpoch = j.epoch;
      env.log.logf(zh::epochCapReached, j.epoch, c, p);
    }
    return;
  }

  const std::uint64_t t = blockTime(env.rpc, env.mining, env.clock);
  const std::uint64_t closes = j.end + env.chain.submissionGrace - windowMargin;
  if (!(t < closes)) {
    env.mining.countStale(card);
    env.log.logf(zh::windowClosedDropped, j.epoch);
    return;
  }

  const Bytes data = submitData(j.epoch, wallet, nonce, diff);
  // A proof the contract would refuse costs gas all the same: try it read-only first. Only a
  // revert stops it; an unreachable node does not.
  auto pre = ethCallAt(env.rpc, wallet, miningAddr, data, BlockSel{"latest"});
  if (!pre && isRevert(pre.error())) {
    env.mining.countRejected(card);
    env.log.logf(zh::precheckRefused, revertName(pre.error()));
    return;
  }

  // The window in local time, on the clock the lane checks it on again when the proof's turn
  // comes: a proof queued behind a claim's receipt wait may find it closed.
  const auto window = env.clock.now() + std::chrono::seconds(closes - t);
  const ProofBook book{env.log, env.mining, env.onProof};
  TxRequest request{
      j.wallet,
      miningAddr,
      data,
      submitGasLimit,
      TxDeadline::window(window),
      [book, job, nonce, diff, card](const Reorged& r) { bookRemoval(book, *job, nonce, diff, card, r); }};
  auto sent = env.send(request);
  if (!sent && sent.error().kind == LaneRefusal::windowClosed) {
    env.mining.countStale(card);
    env.log.logf(zh::windowClosedWhileQueued, j.epoch);
    return;
  }
  bookOutcome(book, j, nonce, diff, card, sent);
}

void submitter(SubmitEnv env, SolutionQueue& queue, const std::stop_token& stop) {
  while (auto s = queue.take(stop)) handleSolution(env, s->job, s->nonce, s->diff, s->card);
}

}  // namespace cairn
