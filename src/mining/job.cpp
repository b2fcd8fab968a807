// The job of the open epoch and its message, confirmed against the contract.

#include "mining/job.hpp"

#include "app/messages_zh.hpp"
#include "base/keccak.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/views.hpp"
#include "mining/job_loop.hpp"

namespace cairn {

namespace {

void append(Bytes& out, const Hash32& w) {
  out.insert(out.end(), w.begin(), w.end());
}

}  // namespace

const Hash32 jobDomain = keccakText("Lodestake.v2.job");

Hash32 jobHeader(std::uint64_t chain, const Address& contract, std::uint64_t epoch,
                 const Address& beneficiary, std::uint16_t value16, const OptBig& difficulty,
                 const Hash32& challenge) {
  Bytes msg;
  msg.reserve(std::size_t{8} * 32);
  for (const Hash32& w : {jobDomain, u64(chain), contract.word(), u64(epoch), challenge, beneficiary.word(),
                          u64(value16), bigWord(difficulty)})
    append(msg, w);
  return keccak(msg);
}

Result<std::optional<Job>> fetchJob(JobLoopEnv& env, const WalletId& wallet) {
  const Address& beneficiary = wallet.address;
  auto block = readBlock(env.rpc, env.chain.useFinalized);
  if (!block) return std::unexpected(block.error());
  auto started = callAt(env.rpc, calldata(quarry_pit::started), *block);
  if (!started) return std::unexpected(started.error());
  if (!startedWord(*started)) return std::optional<Job>{};
  auto opened = callAt(env.rpc, calldata(quarry_pit::lastOpenedEpoch), *block);
  if (!opened) return std::unexpected(opened.error());
  std::uint64_t e = low64(word(*opened, 0));
  auto state = getEpochState(env.rpc, e, *block);
  if (!state) return std::unexpected(state.error());

  Job job{e, *state, (e + 1) * env.chain.epochLength + env.chain.genesis, wallet};
  if (env.mining.jobConfirmed(e, wallet)) return job;

  auto theirs = callAt(env.rpc, jobHeaderData(e, beneficiary, job.state.minDiff), *block);
  if (!theirs) return std::unexpected(theirs.error());
  Hash32 ours =
      jobHeader(env.chain.chainId, miningAddr, e, beneficiary, 0, job.state.minDiff, job.state.challenge);
  if (!std::ranges::equal(*theirs, ours)) return fail(zh::jobHeaderMismatch, JobFailure::headerMismatch);
  env.mining.confirmJob(e, wallet);
  return job;
}

}  // namespace cairn
