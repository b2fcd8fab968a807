#pragma once
// What the user has switched on and which wallet is loaded, with the reasons the console
// shows when something cannot run, and the one wallet switch that every subsystem hears.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.hpp"
#include "app/wallet_id.hpp"
#include "base/address.hpp"
#include "base/thread_safety.hpp"

namespace cairn {

class Session {
 public:
  /// Called with the new wallet (none: no key) after the wallet changed.
  using WalletListener = std::function<void(const std::optional<WalletId>& wallet)>;

  /// Told of each change of `running`, after it, on the task that made it.
  using RunningListener = std::function<void(bool on)>;

  [[nodiscard]] bool running() const EXCLUDES(stateMu_);
  void setRunning(bool on) EXCLUDES(stateMu_);
  /// Sets the one listener of `running`; done by the entry sequence before any task starts.
  void onRunningChange(RunningListener listener) { runningListener_ = std::move(listener); }

  /// The loaded wallet; none without a key. Work made for it carries it and is dropped when
  /// it is no longer the one loaded.
  [[nodiscard]] std::optional<WalletId> wallet() const EXCLUDES(stateMu_);
  /// The loaded wallet's address; none without a key.
  [[nodiscard]] std::optional<Address> walletAddr() const EXCLUDES(stateMu_);

  /// Registers a listener; done by the entry sequence before any task starts.
  void onWalletSwitch(WalletListener listener) EXCLUDES(listenersMu_);
  /// Publishes `wallet` (as the transaction sender loaded it) as the loaded wallet, then tells
  /// every listener, in registration order, so that each subsystem forgets what it made for the
  /// previous wallet. A listener takes only its own subsystem's locks and never switches again.
  void switchWallet(const std::optional<WalletId>& wallet) EXCLUDES(listenersMu_, stateMu_);

  [[nodiscard]] std::string keyErr() const EXCLUDES(stateMu_);
  void setKeyErr(std::string text) EXCLUDES(stateMu_);
  [[nodiscard]] std::string chainErr() const EXCLUDES(stateMu_);
  void setChainErr(std::string text) EXCLUDES(stateMu_);
  [[nodiscard]] std::string devErr() const EXCLUDES(stateMu_);
  void setDevErr(std::string text) EXCLUDES(stateMu_);

 private:
  // Held while the listeners run, so that switches never interleave: it comes before every lock
  // a listener takes (this session's stateMu_, mining's and rewards' locks).
  Mutex listenersMu_ ACQUIRED_BEFORE(stateMu_);
  std::vector<WalletListener> listeners_ GUARDED_BY(listenersMu_);
  // Set before any task starts and never again, so read without a lock.
  RunningListener runningListener_;

  mutable Mutex stateMu_;  // a leaf lock
  bool running_ GUARDED_BY(stateMu_) = false;
  std::optional<WalletId> wallet_ GUARDED_BY(stateMu_);
  std::string keyErr_ GUARDED_BY(stateMu_);
  std::string chainErr_ GUARDED_BY(stateMu_);
  std::string devErr_ GUARDED_BY(stateMu_);
};

/// Switches mining off and logs why; logs even when mining was already off.
void stopAll(Session& session, Log& log, std::string_view reason);

}  // namespace cairn
