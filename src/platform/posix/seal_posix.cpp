// Sealing without the Windows data-protection API: XChaCha20-Poly1305 under a
// random 32-byte master key that belongs to the user and lives outside the
// program's folder, so a keys.dat copied elsewhere cannot be opened there.
// Sealed layout: 24-byte nonce, then ciphertext with its 16-byte tag.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "platform/seal_params.hpp"

namespace cairn::platform {

namespace {

constexpr std::size_t masterKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
const auto* const entropy = reinterpret_cast<const unsigned char*>(sealEntropy.data());

std::string systemError(const std::string& what) {
  return what + ": " + lastErrorText();
}

/// $XDG_CONFIG_HOME/cairnrig, else $HOME/.config/cairnrig; none when neither is set.
std::optional<std::string> masterKeyDir() {
  if (auto xdg = envVar("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg + "/cairnrig";
  if (auto home = envVar("HOME"); home && !home->empty()) return *home + "/.config/cairnrig";
  return std::nullopt;
}

bool makeDirs(const std::string& path) {
  for (std::size_t cut = path.find('/', 1);; cut = path.find('/', cut + 1)) {
    std::string part = path.substr(0, cut);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) return true;
  }
}

std::expected<SecretBytes, std::string> readMasterKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError(path));
  SecretBytes key(masterKeySize);
  // One byte more than a key: a longer file is not ours and must not be trusted.
  unsigned char extra = 0;
  ssize_t n = ::read(fd, key.data(), key.size());
  ssize_t more = n == static_cast<ssize_t>(masterKeySize) ? ::read(fd, &extra, 1) : 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(masterKeySize) || more != 0)
    return std::unexpected(path + ": not a master key");
  return key;
}

/// Creates the master key with owner-only permission; keeps one that another
/// process created first. The key is written whole under a name of its own and
/// then linked into place, so no process ever reads a file still being written.
std::expected<SecretBytes, std::string> createMasterKey(const std::string& dir, const std::string& path) {
  if (!makeDirs(dir)) return std::unexpected(systemError(dir));
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // owner-only (0600)
  if (fd < 0) return std::unexpected(systemError(dir));
  SecretBytes key(masterKeySize);
  randombytes_buf(key.data(), key.size());
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::string err = systemError(temp);
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int linkErr = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return key;
  // Another process linked its key first: that one is the user's key.
  if (linkErr == EEXIST) return readMasterKey(path);
  errno = linkErr;
  return std::unexpected(systemError(path));
}

std::expected<SecretBytes, std::string> masterKey(bool create) {
  auto dir = masterKeyDir();
  if (!dir) return std::unexpected(std::string("HOME is not set"));
  std::string path = *dir + "/seal.key";
  if (!create || ::access(path.c_str(), F_OK) == 0) return readMasterKey(path);
  return createMasterKey(*dir, path);
}

}  // namespace

std::expected<std::string, std::string> protect(std::span<const std::uint8_t> plain) {
  auto key = masterKey(true);
  if (!key) return std::unexpected(key.error());
  std::string sealed(nonceSize + plain.size() + tagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, nonceSize);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + nonceSize, &len, plain.data(), plain.size(), entropy,
                                             sealEntropy.size(), nullptr, out, key->data());
  return sealed;
}

std::expected<SecretBytes, std::string> unprotect(std::string_view sealed) {
  if (sealed.size() < nonceSize + tagSize) return std::unexpected(std::string("sealed data too short"));
  auto key = masterKey(false);
  if (!key) return std::unexpected(key.error());
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  SecretBytes plain(sealed.size() - nonceSize - tagSize);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, in + nonceSize,
                                                 sealed.size() - nonceSize, entropy, sealEntropy.size(), in,
                                                 key->data()) != 0)
    return std::unexpected(std::string("sealed data does not open with this user's key"));
  return plain;
}

}  // namespace cairn::platform
