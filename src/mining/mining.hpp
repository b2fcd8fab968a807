#pragma once
// Mining control: the job of the open epoch, its 32-byte message, and the job loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bytes.hpp"
#include "app/result.hpp"
#include "chain/chain.hpp"

namespace cairn {

/// One job: this machine's view of the open epoch for one beneficiary. Never
/// modified once published; readers keep the reference they took.
struct jobT {
  std::uint64_t Epoch = 0;
  epochState State;
  std::uint64_t End = 0;  ///< Unix seconds: (Epoch + 1) * epochLength + genesis, wrapping
  std::string Ben;        ///< the wallet the job was fetched for, lower case
};

/// The job message every hash is computed over: keccak of the eight ABI words
/// (jobDomain, chain, contract, epoch, challenge, beneficiary, value16, difficulty).
/// Pure; safe from any thread.
[[nodiscard]] Hash32 jobHeader(std::uint64_t chain, std::string_view contract, std::uint64_t epoch,
                               std::string_view beneficiary, std::uint16_t value16, const OptBig& difficulty,
                               const Hash32& challenge);

/// The job of the last opened epoch, all read at one block; none while the
/// contract has not started. Once per epoch and wallet the contract must confirm
/// the job message, else the error is the mismatch (isFatalJobErr).
[[nodiscard]] Result<std::optional<jobT>> fetchJob(std::string_view beneficiary);

struct openedEpoch {
  std::uint64_t Epoch = 0;
  bool Started = false;
};
/// The last opened epoch and whether mining has started, read at the latest block.
[[nodiscard]] Result<openedEpoch> lastOpenedLatest();

/// True for the job-message mismatch, after which mining must stop.
[[nodiscard]] bool isFatalJobErr(const Error& e);

/// One poll of the job loop: reads and publishes the job while mining is on and
/// a wallet is loaded. `failures` counts failed polls in a row (the loop keeps it).
void pollJob(std::uint64_t& failures);

/// The job-loop task: a poll every five seconds, forever.
[[noreturn]] void jobLoop();

}  // namespace cairn
