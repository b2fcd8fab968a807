#pragma once
// The three contracts' functions and custom errors as the miner calls and names them: every
// signature the program turns into a selector is written here, beside the contract that has it,
// and the calls go through the typed functions of abi, reads, views and binding.

#include <array>
#include <string_view>

#include "base/address.hpp"
#include "chain/contracts.hpp"

namespace cairn {

/// A function of one of the contracts: the contract's address and the canonical signature.
struct ContractFunction {
  Address to;
  std::string_view signature;
};

/// The mining contract's (QuarryPit).
namespace quarry_pit {
inline constexpr ContractFunction token{miningAddr, "token()"};
inline constexpr ContractFunction lots{miningAddr, "lots()"};
inline constexpr ContractFunction genesis{miningAddr, "genesis()"};
inline constexpr ContractFunction epochLength{miningAddr, "epochLength()"};
inline constexpr ContractFunction submissionGrace{miningAddr, "submissionGrace()"};
inline constexpr ContractFunction tableSize{miningAddr, "tableSize()"};
inline constexpr ContractFunction minDifficultyFloor{miningAddr, "minDifficultyFloor()"};
inline constexpr ContractFunction targetSubmissions{miningAddr, "targetSubmissions()"};
inline constexpr ContractFunction feeBps{miningAddr, "feeBps()"};
inline constexpr ContractFunction started{miningAddr, "started()"};
inline constexpr ContractFunction lastOpenedEpoch{miningAddr, "lastOpenedEpoch()"};
inline constexpr ContractFunction epochState{miningAddr, "epochState(uint256)"};
inline constexpr ContractFunction jobHeader{miningAddr, "jobHeader(uint256,address,uint16,uint256)"};
inline constexpr ContractFunction workOf{miningAddr, "workOf(uint256,address)"};
inline constexpr ContractFunction claimed{miningAddr, "claimed(uint256,address)"};
inline constexpr ContractFunction pendingReward{miningAddr, "pendingReward(uint256,address)"};
inline constexpr ContractFunction openEpoch{miningAddr, "openEpoch()"};
inline constexpr ContractFunction submit{miningAddr, "submit(uint256,address,uint16,uint64,uint256)"};
inline constexpr ContractFunction claimMany{miningAddr, "claimMany(uint256[],address)"};
}  // namespace quarry_pit

/// The token contract's (CAIRN).
namespace cairn_token {
inline constexpr ContractFunction balanceOf{tokenAddr, "balanceOf(address)"};
}  // namespace cairn_token

/// The reward ledger's (TicketVault).
namespace ticket_vault {
inline constexpr ContractFunction progress{lotsAddr, "progress(address)"};
inline constexpr ContractFunction credited{lotsAddr, "credited(address)"};
inline constexpr ContractFunction withdraw{lotsAddr, "withdraw(uint256,address)"};
}  // namespace ticket_vault

/// The contracts' custom errors that the miner names for its user when a call reverts with one.
inline constexpr std::array<std::string_view, 14> customErrors{
    "NotStarted()",           "EpochOutOfRange()", "EpochNotOpen()",    "SubmissionWindowClosed()",
    "DifficultyOutOfRange()", "InvalidTip()",      "ZeroBeneficiary()", "DuplicateSolution()",
    "InsufficientWork()",     "EpochNotFinal()",   "AlreadyClaimed()",  "NothingToClaim()",
    "InsufficientProgress()", "ZeroAmount()"};

}  // namespace cairn
