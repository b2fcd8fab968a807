#include "app/session.hpp"

namespace cairn {

namespace {
template <class T>
T readLocked(std::mutex& mu, const T& value) {
  std::lock_guard lock(mu);
  return value;
}
template <class T>
void writeLocked(std::mutex& mu, T& target, T value) {
  std::lock_guard lock(mu);
  target = std::move(value);
}
}  // namespace

bool Session::running() const {
  return readLocked(stateMu, running_);
}
void Session::setRunning(bool on) {
  writeLocked(stateMu, running_, on);
}
std::optional<WalletId> Session::wallet() const {
  return readLocked(stateMu, wallet_);
}
std::optional<Address> Session::walletAddr() const {
  auto loaded = wallet();
  return loaded ? std::optional(loaded->address) : std::nullopt;
}
std::string Session::keyErr() const {
  return readLocked(stateMu, keyErr_);
}
void Session::setKeyErr(std::string text) {
  writeLocked(stateMu, keyErr_, std::move(text));
}
std::string Session::chainErr() const {
  return readLocked(stateMu, chainErr_);
}
void Session::setChainErr(std::string text) {
  writeLocked(stateMu, chainErr_, std::move(text));
}
std::string Session::devErr() const {
  return readLocked(stateMu, devErr_);
}
void Session::setDevErr(std::string text) {
  writeLocked(stateMu, devErr_, std::move(text));
}

void Session::onWalletSwitch(WalletListener listener) {
  std::lock_guard lock(listenersMu_);
  listeners_.push_back(std::move(listener));
}

void Session::switchWallet(const std::optional<WalletId>& wallet) {
  std::lock_guard serial(listenersMu_);
  writeLocked(stateMu, wallet_, wallet);
  for (const auto& listener : listeners_) listener(wallet);
}

void stopAll(Session& session, Log& log, std::string_view reason) {
  session.setRunning(false);
  log.logf("已停止挖矿：%s", reason);
}

}  // namespace cairn
