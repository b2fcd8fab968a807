#pragma once
// The identity of a loaded wallet: its address and the generation of the key switch that
// loaded it. The transaction lane makes them; the session publishes them.

#include <cstdint>

#include "app/address.hpp"

namespace cairn {

/// A loaded wallet: its address and the generation of the key switch that loaded it. Every
/// switch is a new generation, even back to the same key, so that nothing made for the wallet
/// before a switch passes for the wallet after it.
struct WalletId {
  Address address;
  std::uint64_t generation = 0;
  friend bool operator==(const WalletId&, const WalletId&) = default;
};

}  // namespace cairn
