// The one owner of who signs: the loaded key, its wallet generation and its next nonce.

#include "chain/loaded_key.hpp"

#include "app/messages_zh.hpp"

namespace cairn {

const Error errNoKey{std::string(zh::noKeyImported), LaneRefusal::noKey};

bool isMoot(const Error& e) {
  return e.kind == LaneRefusal::walletChanged || e.kind == LaneRefusal::closing;
}

std::optional<WalletId> LoadedKey::load(const std::optional<PrivKey>& key) {
  // The address is derived before the lock: the lock is held for copies only.
  std::optional<Address> address = key ? std::optional(privToAddr(*key)) : std::nullopt;
  MutexLock lock(keyMu_);
  key_ = key;
  address_ = address;
  ++generation_;
  nextNonce_ = -1;
  if (!address_) return std::nullopt;
  return WalletId{*address_, generation_};
}

bool LoadedKey::holds(const WalletId& wallet) const {
  return address_ && wallet == WalletId{*address_, generation_};
}

Result<PrivKey> LoadedKey::keyFor(const WalletId& wallet) const {
  MutexLock lock(keyMu_);
  if (!key_) return std::unexpected(errNoKey);
  if (!holds(wallet)) return fail(zh::walletSwitchedUnsent, LaneRefusal::walletChanged);
  return *key_;
}

std::int64_t LoadedKey::nextNonce(const WalletId& wallet) const {
  MutexLock lock(keyMu_);
  return holds(wallet) ? nextNonce_ : -1;
}

void LoadedKey::setNextNonce(const WalletId& wallet, std::int64_t nonce) {
  MutexLock lock(keyMu_);
  if (holds(wallet)) nextNonce_ = nonce;
}

}  // namespace cairn
