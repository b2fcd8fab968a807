// The job of the open epoch and its message, confirmed against the contract.

#include "mining/job.hpp"

#include "app/messages_zh.hpp"
#include "base/keccak.hpp"
#include "chain/abi.hpp"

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
  // Eight words of 32 bytes make 256, reserved once so the appends need not reallocate.
  msg.reserve(std::size_t{8} * 32);
  // The order and the widening of each value to a full word are part of the hash; changing either
  // makes the comparison in fetchJob fail.
  for (const Hash32& w : {jobDomain, u64(chain), contract.word(), u64(epoch), challenge, beneficiary.word(),
                          u64(value16), bigWord(difficulty)})
    append(msg, w);
  return keccak(msg);
}

}  // namespace cairn
