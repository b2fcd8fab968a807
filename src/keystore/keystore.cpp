#include "keystore/keystore.hpp"

#include <sodium.h>

#include "app/messages_zh.hpp"
#include "base/check.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

constexpr unsigned ownerOnly = 0600;

/// The key as the 64 lower-case hexadecimal digits that keys.dat seals.
platform::SecretBytes keyDigits(const PrivKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  platform::SecretBytes out(64);
  const auto& bytes = key.bytes();  // a reference: no unwiped copy of the key
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.data()[2 * i] = static_cast<std::uint8_t>(digits[bytes[i] >> 4]);
    out.data()[2 * i + 1] = static_cast<std::uint8_t>(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

void KeyStore::loadKey() {
  auto sealed = platform::readFile(keysPath_);
  if (!sealed) return;
  auto plain = platform::unprotect(*sealed);
  if (!plain) {
    session_.setKeyErr(std::string(zh::keysFileUnsealFailed));
    log_.logLine(zh::keysFileUnsealFailed);
    return;
  }
  auto key = parsePrivKey({reinterpret_cast<const char*>(plain->data()), plain->size()});
  plain->wipe();
  if (!key) {
    session_.setKeyErr(std::string(zh::keysFileInvalid));
    return;
  }
  const auto wallet = useKey(*key);
  log_.logf(zh::walletLoaded, CAIRN_ASSERT(wallet)->address.checksummed());
}

std::optional<WalletId> KeyStore::useKey(const std::optional<PrivKey>& key) {
  MutexLock serial(keyStoreMu_);
  return switchTo(key);
}

std::optional<WalletId> KeyStore::switchTo(const std::optional<PrivKey>& key) {
  // The sender loads the key as a new generation of the wallet first, so that from here on it
  // refuses what was made for the previous one; then the session tells everybody else.
  auto wallet = sender_.setSenderKey(key);
  session_.switchWallet(wallet);
  return wallet;
}

Result<std::string> KeyStore::importKey(std::string_view text) {
  auto key = parsePrivKey(text);
  if (!key) return std::unexpected(key.error());

  MutexLock serial(keyStoreMu_);
  auto sealed = [&] {
    auto digits = keyDigits(*key);
    return platform::protect(digits.view());
  }();
  if (!sealed) return fail(fmt::format(zh::sealFailed, sealed.error()), KeyStoreFailure::sealFailed);

  // A crash at any point leaves keys.dat whole: the old one, or the new one flushed to disk.
  if (auto replaced = platform::replaceFile(keysPath_, *sealed, ownerOnly); !replaced)
    return fail(replaced.error().operation + ": " + replaced.error().reason, KeyStoreFailure::writeFailed);

  session_.setRunning(false);
  session_.setKeyErr({});
  const auto wallet = switchTo(*key);
  std::string shown = CAIRN_ASSERT(wallet)->address.checksummed();
  log_.logf(zh::walletImported, shown);
  return shown;
}

void KeyStore::deleteKey() {
  MutexLock serial(keyStoreMu_);
  session_.setRunning(false);
  (void)platform::removeFile(keysPath_);
  (void)switchTo(std::nullopt);
  log_.logLine(zh::keyDeleted);
}

}  // namespace cairn
