#pragma once
// The wallet key store: keys.dat beside the program, sealed for the current user
// on this computer, and the one switch between wallets.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "app/files.hpp"
#include "app/log.hpp"
#include "app/session.hpp"
#include "base/result.hpp"
#include "base/thread_safety.hpp"
#include "chain/keys.hpp"
#include "chain/tx_send.hpp"

namespace cairn {

/// Why an imported key was not stored; the key in use stays the one it was.
enum class KeyStoreFailure {
  sealFailed = 1,  ///< the system would not seal the key for this user
  writeFailed,     ///< keys.dat could not be replaced
};
template <>
inline constexpr std::string_view kindDomain<KeyStoreFailure> = "keystore";
inline constexpr auto keyStoreFailureNames = std::to_array<std::string_view>({"sealFailed", "writeFailed"});
template <>
inline constexpr std::span<const std::string_view> kindNames<KeyStoreFailure> = keyStoreFailureNames;

/// keyStoreMu_ makes one import, deletion or key switch at a time, from the first file operation
/// to the end of the wallet switch, so that two imports never write keys.dat.tmp together and
/// two switches never publish their wallets in the other order; it comes before the sender's
/// key lock and the session's listeners' lock, and never waits for a transaction in flight.
class KeyStore {
 public:
  KeyStore(const Files& files, Log& log, Session& session, Sender& sender)
      : keysPath_(files.path("keys.dat")), log_(log), session_(session), sender_(sender) {}

  /// Loads keys.dat at start: no file means no key and no message; a file that
  /// does not open or holds no valid key sets keyErr.
  void loadKey() EXCLUDES(keyStoreMu_);

  /// Switches the whole program to the key (or to none): the sender signs with it, and the
  /// session's wallet switch tells every subsystem to forget the previous wallet's state. Returns
  /// the wallet now loaded, as the sender worked it out.
  std::optional<WalletId> useKey(const std::optional<PrivKey>& key) EXCLUDES(keyStoreMu_);

  /// Seals the pasted key into keys.dat, stops mining and switches to it.
  /// Returns the checksum address; on failure nothing changes.
  [[nodiscard]] Result<std::string> importKey(std::string_view text) EXCLUDES(keyStoreMu_);

  /// Removes keys.dat (a missing file is fine), stops mining and drops the key.
  void deleteKey() EXCLUDES(keyStoreMu_);

 private:
  const std::string keysPath_;
  Log& log_;
  Session& session_;
  Sender& sender_;
  std::optional<WalletId> switchTo(const std::optional<PrivKey>& key) REQUIRES(keyStoreMu_);

  Mutex keyStoreMu_;
};

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::KeyStoreFailure> : std::true_type {};
