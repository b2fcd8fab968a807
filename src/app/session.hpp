#pragma once
// What the user has switched on and which wallet is loaded, with the reasons the console
// shows when something cannot run, and the one wallet switch that every subsystem hears.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/address.hpp"
#include "app/log.hpp"

namespace cairn {

/// A loaded wallet: its address and the generation of the key switch that loaded it. Every
/// switch is a new generation, even back to the same key, so that nothing made for the wallet
/// before a switch passes for the wallet after it.
struct WalletId {
  Address address;
  std::uint64_t generation = 0;
  friend bool operator==(const WalletId&, const WalletId&) = default;
};

class Session {
 public:
  /// Called with the new wallet (none: no key) after the wallet changed.
  using WalletListener = std::function<void(const std::optional<WalletId>& wallet)>;

  [[nodiscard]] bool running() const;
  void setRunning(bool on);

  /// The loaded wallet; none without a key. Work made for it carries it and is dropped when
  /// it is no longer the one loaded.
  [[nodiscard]] std::optional<WalletId> wallet() const;
  /// The loaded wallet's address; none without a key.
  [[nodiscard]] std::optional<Address> walletAddr() const;

  /// Registers a listener; done by the entry sequence before any task starts.
  void onWalletSwitch(WalletListener listener);
  /// Publishes `wallet` (as the transaction sender loaded it) as the loaded wallet, then tells
  /// every listener, in registration order, so that each subsystem forgets what it made for the
  /// previous wallet.
  void switchWallet(const std::optional<WalletId>& wallet);

  [[nodiscard]] std::string keyErr() const;
  void setKeyErr(std::string text);
  [[nodiscard]] std::string chainErr() const;
  void setChainErr(std::string text);
  [[nodiscard]] std::string devErr() const;
  void setDevErr(std::string text);

 private:
  // stateMu guards every member below except listeners_; a leaf lock.
  mutable std::mutex stateMu;
  bool running_ = false;
  std::optional<WalletId> wallet_;
  std::string keyErr_;
  std::string chainErr_;
  std::string devErr_;

  std::mutex listenersMu_;  // guards listeners_; held while they run, so switches never interleave
  std::vector<WalletListener> listeners_;
};

/// Switches mining off and logs why; logs even when mining was already off.
void stopAll(Session& session, Log& log, std::string_view reason);

}  // namespace cairn
