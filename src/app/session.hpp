#pragma once
// What the user has switched on and which wallet is loaded, with the reasons the console
// shows when something cannot run, and the one wallet switch that every subsystem hears.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/address.hpp"
#include "app/log.hpp"

namespace cairn {

class Session {
 public:
  /// Called with the new wallet (none: no key) after walletAddr changed.
  using WalletListener = std::function<void(const std::optional<Address>& wallet)>;

  [[nodiscard]] bool running() const;
  void setRunning(bool on);

  /// The loaded wallet's address; none without a key.
  [[nodiscard]] std::optional<Address> walletAddr() const;

  /// Registers a listener; done by the entry sequence before any task starts.
  void onWalletSwitch(WalletListener listener);
  /// Makes `wallet` the loaded wallet, then tells every listener, in registration order,
  /// so that each subsystem forgets what it made for the previous wallet.
  void switchWallet(const std::optional<Address>& wallet);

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
  std::optional<Address> walletAddr_;
  std::string keyErr_;
  std::string chainErr_;
  std::string devErr_;

  std::mutex listenersMu_;  // guards listeners_; held while they run, so switches never interleave
  std::vector<WalletListener> listeners_;
};

/// Switches mining off and logs why; logs even when mining was already off.
void stopAll(Session& session, Log& log, std::string_view reason);

}  // namespace cairn
