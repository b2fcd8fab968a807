/*
 * Keeps the run switch, the loaded wallet and three error texts under one lock, and hands them out
 * as copies. A change is stored first and announced after that lock is released, so listeners can
 * read the session back. Wallet switches also hold a second, outer lock throughout.
 */
#include "app/session.hpp"

#include "app/messages_zh.hpp"

namespace cairn {

bool Session::running() const {
  MutexLock lock(stateMu_);
  return running_;
}
void Session::setRunning(bool on) {
  bool changed = false;
  {
    MutexLock lock(stateMu_);
    changed = running_ != on;
    running_ = on;
  }
  // Repeating the current value calls nobody: from off, two calls with true notify once.
  if (changed && runningListener_) runningListener_(on);
}
std::optional<WalletId> Session::wallet() const {
  MutexLock lock(stateMu_);
  return wallet_;
}
std::optional<Address> Session::walletAddr() const {
  // wallet() takes stateMu_ itself, so it must not be held here.
  auto loaded = wallet();
  return loaded ? std::optional(loaded->address) : std::nullopt;
}
std::string Session::keyErr() const {
  MutexLock lock(stateMu_);
  return keyErr_;
}
void Session::setKeyErr(std::string text) {
  MutexLock lock(stateMu_);
  keyErr_ = std::move(text);
}
std::string Session::chainErr() const {
  MutexLock lock(stateMu_);
  return chainErr_;
}
void Session::setChainErr(std::string text) {
  MutexLock lock(stateMu_);
  chainErr_ = std::move(text);
}
std::string Session::devErr() const {
  MutexLock lock(stateMu_);
  return devErr_;
}
void Session::setDevErr(std::string text) {
  MutexLock lock(stateMu_);
  devErr_ = std::move(text);
}

void Session::onWalletSwitch(WalletListener listener) {
  MutexLock lock(listenersMu_);
  listeners_.push_back(std::move(listener));
}

void Session::switchWallet(const std::optional<WalletId>& wallet) {
  MutexLock serial(listenersMu_);
  {
    MutexLock lock(stateMu_);
    wallet_ = wallet;
  }
  // Runs even when the same wallet is loaded again.
  for (const auto& listener : listeners_) listener(wallet);
}

void stopAll(Session& session, Log& log, std::string_view reason) {
  session.setRunning(false);
  log.logf(zh::miningStopped, reason);
}

}  // namespace cairn
