#include "keystore/keystore.hpp"

#include <sodium.h>

#include <mutex>

#include "app/files.hpp"
#include "app/log.hpp"
#include "app/state.hpp"
#include "chain/tx.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

// One import or deletion at a time, from the first file operation to the end of
// useKey, so that two imports never write keys.dat.tmp together. Taken before txMu.
std::mutex keyStoreMu;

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

/// The failed file operation with the system's reason, read before anything else can change it.
std::unexpected<Error> systemFailure(const std::string& operation) {
  std::string reason = platform::lastErrorText();
  return fail(operation + ": " + reason);
}

}  // namespace

void loadKey() {
  auto sealed = platform::readFile(inBaseDir("keys.dat"));
  if (!sealed) return;
  auto plain = platform::unprotect(*sealed);
  if (!plain) {
    const std::string message =
        "keys.dat 无法解密（只能由导入它的同一个 Windows 用户在这台电脑上打开）。请重新导入私钥。";
    {
      std::lock_guard lock(stateMu);
      keyErr = message;
    }
    logf("%s", message);
    return;
  }
  auto key = parsePrivKey({reinterpret_cast<const char*>(plain->data()), plain->size()});
  plain->wipe();
  if (!key) {
    std::lock_guard lock(stateMu);
    keyErr = "keys.dat 内容无效，请重新导入私钥";
    return;
  }
  useKey(*key);
  std::string addr;
  {
    std::lock_guard lock(stateMu);
    addr = walletAddr;
  }
  logf("已载入钱包 %s", checksum(addr));
}

void useKey(const std::optional<PrivKey>& key) {
  setSenderKey(key);
  {
    std::lock_guard lock(stateMu);
    walletAddr = key ? privToAddr(*key) : std::string();
    currentJob = nullptr;
    minedEpochs = {};
    submittedByEpoch = {};
  }
  verifiedEpoch.store(~std::uint64_t{0});
  {
    std::lock_guard lock(rewardsMu);
    scannedWallet.clear();
  }
  gasWake.signal();
  rewardWake.signal();
}

Result<std::string> importKey(std::string_view text) {
  auto key = parsePrivKey(text);
  if (!key) return std::unexpected(key.error());

  std::lock_guard serial(keyStoreMu);
  auto sealed = [&] {
    auto digits = keyDigits(*key);
    return platform::protect(digits.view());
  }();
  if (!sealed) return fail(format("加密保存失败：%v", sealed.error()));

  const std::string tmp = inBaseDir("keys.dat.tmp");
  const std::string target = inBaseDir("keys.dat");
  if (!platform::writeFile(tmp, *sealed, ownerOnly)) return systemFailure("open " + tmp);
  if (!platform::renameFile(tmp, target)) return systemFailure("rename " + tmp + " " + target);

  {
    std::lock_guard lock(stateMu);
    running = false;
    keyErr.clear();
  }
  useKey(*key);
  std::string shown = checksum(privToAddr(*key));
  logf("已导入钱包 %s（私钥已加密保存到 keys.dat）", shown);
  return shown;
}

void deleteKey() {
  std::lock_guard serial(keyStoreMu);
  {
    std::lock_guard lock(stateMu);
    running = false;
  }
  (void)platform::removeFile(inBaseDir("keys.dat"));
  useKey(std::nullopt);
  logf("已删除本机保存的私钥（keys.dat）");
}

}  // namespace cairn
