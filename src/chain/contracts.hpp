#pragma once
// The three contracts the miner talks to. devnet/ reads these lines to place
// the local chain's contracts at the same addresses: keep one address per line.

#include "base/address.hpp"

namespace cairn {

/// The mining contract (QuarryPit).
inline constexpr Address miningAddr = "0x9a3ec0e1b0f1ae4c2b8f5e6d7c3a1b2c4d5e6f70"_address;
/// The CAIRN token contract.
inline constexpr Address tokenAddr = "0x5c41e8b1a7d24f0e9c3b6a8d2e1f4c7b9a0d3e61"_address;
/// The reward-ledger contract (TicketVault).
inline constexpr Address lotsAddr = "0x7e2d4b9c1a3f5e8d0b6c2a4f7e9d1c3b5a8f0e42"_address;

}  // namespace cairn
