// The posix sealing layer: a per-user master key outside the program folder,
// XChaCha20-Poly1305 with the fixed entropy as associated data.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/platform.hpp"

namespace cairn::platform {
namespace {

namespace fs = std::filesystem;

// Only a view: the text must outlive the span, which literals and the constant secretText do.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// mkdtemp writes the chosen name over the six X's, so the template must be a writable array. The
// return value is copied into the string before that array goes out of scope.
std::string freshDir() {
  char tmpl[] = "/tmp/cairn-seal-XXXXXX";
  return ::mkdtemp(tmpl);
}

// Gives each test its own empty config folder through XDG_CONFIG_HOME, so no master key exists
// when a test starts. A test may change or unset the variable without restoring it, because the
// next SetUp sets it again.
class Seal : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as from the second test on;
    // only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    config_ = freshDir();
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(config_); }

  [[nodiscard]] std::string keyPath() const { return config_ + "/cairnrig/seal.key"; }

  std::string config_;
};

const std::string secretText = "4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1";

TEST_F(Seal, RoundTripHidesThePlaintext) {
  auto sealed = protect(bytesOf(secretText));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->find(secretText.substr(0, 16)), std::string::npos);
  // Nonce, ciphertext and tag: 24 + 64 + 16 = 104 bytes for this text.
  EXPECT_EQ(sealed->size(), 24 + secretText.size() + 16);
  auto opened = unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->data()), opened->size()), secretText);
  // A random nonce each time: sealing twice never gives the same bytes.
  EXPECT_NE(*protect(bytesOf(secretText)), *sealed);
}

TEST_F(Seal, MasterKeyIsCreatedOwnerOnlyOnFirstSeal) {
  EXPECT_FALSE(fs::exists(keyPath()));
  ASSERT_TRUE(protect(bytesOf("x")).has_value());
  ASSERT_TRUE(fs::exists(keyPath()));
  struct stat st {};
  ASSERT_EQ(::stat(keyPath().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(keyPath()), 32u);
  // Later seals keep the same master key.
  auto before = readFile(keyPath());
  ASSERT_TRUE(protect(bytesOf("y")).has_value());
  EXPECT_EQ(readFile(keyPath()), before);
}

TEST_F(Seal, HomeConfigIsTheFallback) {
  std::string home = freshDir();
  ::unsetenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied before setenv changes HOME, since the pointer from getenv may not survive that.
  std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_TRUE(protect(bytesOf("x")).has_value());
  EXPECT_TRUE(fs::exists(home + "/.config/cairnrig/seal.key"));
  ::setenv("HOME", savedHome.c_str(), 1);
  fs::remove_all(home);
}

TEST_F(Seal, AnotherMasterKeyCannotOpen) {
  auto sealed = protect(bytesOf(secretText));
  ASSERT_TRUE(sealed.has_value());
  std::string other = freshDir();
  ::setenv("XDG_CONFIG_HOME", other.c_str(), 1);
  // Without this seal the new folder would hold no key at all, and opening would fail for that
  // reason instead of for the wrong key.
  ASSERT_TRUE(protect(bytesOf("make a master key here")).has_value());
  EXPECT_FALSE(unprotect(*sealed).has_value());
  fs::remove_all(other);
}

TEST_F(Seal, OpeningNeverCreatesAMasterKey) {
  // As long as a sealed 64-character text, so its length alone does not give it away.
  std::string sealedElsewhere(24 + 64 + 16, '\x5a');
  EXPECT_FALSE(unprotect(sealedElsewhere).has_value());
  EXPECT_FALSE(fs::exists(keyPath()));
}

TEST_F(Seal, DamagedOrShortDataDoesNotOpen) {
  auto sealed = protect(bytesOf(secretText));
  ASSERT_TRUE(sealed.has_value());
  // One byte from each part of the 104: 0 lies in the nonce (0 to 23), 30 in the ciphertext (24 to
  // 87) and 103 in the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{30}, sealed->size() - 1}) {
    std::string damaged = *sealed;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    EXPECT_FALSE(unprotect(damaged).has_value()) << "byte " << at;
  }
  // One byte less than the 40 that nonce and tag take up even around an empty text.
  EXPECT_FALSE(unprotect(sealed->substr(0, 39)).has_value());
  EXPECT_FALSE(unprotect("").has_value());
}

TEST_F(Seal, TheEntropyIsTheAssociatedData) {
  ASSERT_TRUE(protect(bytesOf("x")).has_value());  // creates the master key
  auto master = readFile(keyPath());
  ASSERT_TRUE(master.has_value());
  // Seals by hand in the layout unprotect expects: the nonce first, then ciphertext and tag in one
  // run. Only the associated data varies between calls, so a refusal below comes from that alone.
  auto sealWith = [&](std::string_view ad) {
    std::string out(24 + secretText.size() + 16, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(p, 24);
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        p + 24, nullptr, reinterpret_cast<const unsigned char*>(secretText.data()), secretText.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, p,
        reinterpret_cast<const unsigned char*>(master->data()));
    return out;
  };
  EXPECT_TRUE(unprotect(sealWith("slate-quill vault 7")).has_value());
  EXPECT_FALSE(unprotect(sealWith("slate-quill vault 8")).has_value());
  EXPECT_FALSE(unprotect(sealWith("")).has_value());
}

// Nine bytes stand where a 32-byte key belongs. Sealing must fail with an error that names the
// file, and must leave its content as it was.
TEST_F(Seal, AForeignMasterKeyFileIsNeitherUsedNorReplaced) {
  fs::create_directories(config_ + "/cairnrig");
  ASSERT_TRUE(writeFile(keyPath(), "too short", 0600));
  auto sealed = protect(bytesOf("x"));
  ASSERT_FALSE(sealed.has_value());
  EXPECT_NE(sealed.error().find("seal.key"), std::string::npos);
  EXPECT_EQ(readFile(keyPath()), "too short");
}

TEST(SecretBytes, WipedWhenMovedFromOrCleared) {
  SecretBytes a(4);
  for (std::size_t i = 0; i < 4; ++i) a.data()[i] = static_cast<std::uint8_t>(i + 1);
  // Taken before the move, to compare with the pointer that b holds afterwards.
  const std::uint8_t* storage = a.data();
  SecretBytes b = std::move(a);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.data(), storage);  // moved, not copied: no second plaintext copy
  b.wipe();
  EXPECT_EQ(b.size(), 0u);
}

}  // namespace
}  // namespace cairn::platform
