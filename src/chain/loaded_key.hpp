#pragma once
// The one owner of who signs: the loaded key, its wallet generation and its next nonce, and the
// refusals of a lane that signs nothing for a request.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/wallet_id.hpp"
#include "base/address.hpp"
#include "base/result.hpp"
#include "base/thread_safety.hpp"
#include "chain/keys.hpp"

namespace cairn {

/// Why the lane signed nothing for a request.
enum class LaneRefusal {
  noKey = 1,      ///< no key is loaded
  walletChanged,  ///< the request was made for a wallet that is no longer the one loaded
  windowClosed,   ///< a proof's submission window closed before its turn came
  closing,        ///< the program is stopping
  gasPriceHigh,   ///< the node's gas price is above the user's ceiling
};
template <>
inline constexpr std::string_view kindDomain<LaneRefusal> = "lane";
inline constexpr auto laneRefusalNames =
    std::to_array<std::string_view>({"noKey", "walletChanged", "windowClosed", "closing", "gasPriceHigh"});
template <>
inline constexpr std::span<const std::string_view> kindNames<LaneRefusal> = laneRefusalNames;

/// The one error of every operation that needs a key and finds none.
extern const Error errNoKey;

/// Whether the lane refused a request that no longer matters: it was made for a wallet switched
/// away, or the program is stopping. Nothing was signed, and nothing failed that a user must hear of.
[[nodiscard]] bool isMoot(const Error& e);

/// The signing key, its wallet and the next nonce: one owner of who signs. keyMu_ is a leaf
/// lock held only for copies, never across a request, so a key switch never waits for a
/// transaction in flight; that one finishes for the wallet it was made for.
class LoadedKey {
 public:
  /// Loads the key (none: no key) as a new generation and forgets the nonce; returns the wallet
  /// it is.
  std::optional<WalletId> load(const std::optional<PrivKey>& key) EXCLUDES(keyMu_);
  /// The key of `wallet` while it is the one loaded: else a noKey or walletChanged refusal.
  [[nodiscard]] Result<PrivKey> keyFor(const WalletId& wallet) const EXCLUDES(keyMu_);
  /// The nonce this process expects `wallet` to use next; -1 when the node's count decides
  /// (also once the wallet is no longer loaded).
  [[nodiscard]] std::int64_t nextNonce(const WalletId& wallet) const EXCLUDES(keyMu_);
  /// Sets the next nonce of `wallet`, unless a switch has loaded another one since.
  void setNextNonce(const WalletId& wallet, std::int64_t nonce) EXCLUDES(keyMu_);

 private:
  /// Whether `wallet` is the one loaded.
  [[nodiscard]] bool holds(const WalletId& wallet) const REQUIRES(keyMu_);

  mutable Mutex keyMu_;
  std::optional<PrivKey> key_ GUARDED_BY(keyMu_);
  std::optional<Address> address_ GUARDED_BY(keyMu_);  // the key's address
  std::uint64_t generation_ GUARDED_BY(keyMu_) = 0;    // bumped by every load
  std::int64_t nextNonce_ GUARDED_BY(keyMu_) = -1;     // -1: the node's pending count decides
};

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::LaneRefusal> : std::true_type {};
