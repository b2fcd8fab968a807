// The key store against real files: keys.dat sealed for the current user (on Windows by the
// data-protection API, elsewhere under a master key kept in a temporary XDG_CONFIG_HOME), the
// program folder a temporary directory.

#include "keystore/keystore.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "app/files.hpp"
#include "app/state.hpp"
#include "chain/tx.hpp"
#include "mining/mining.hpp"
#include "platform/platform.hpp"
#include "test_data.hpp"

namespace cairn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string decryptMessage =
    "keys.dat 无法解密（只能由导入它的同一个 Windows 用户在这台电脑上打开）。请重新导入私钥。";
const std::string invalidMessage = "keys.dat 内容无效，请重新导入私钥";

struct Account {
  std::string key;      ///< 64 lower-case digits
  std::string address;  ///< checksum form, as published
};

/// Two published keys with their addresses: the development account and the EIP-155 example.
std::pair<Account, Account> publishedAccounts() {
  auto v = cairn::testing::testData("ethereum-vectors.json");
  auto dev = cairn::testing::devAccount();
  auto digits = [](const nlohmann::json& k) { return k.get<std::string>().substr(2); };
  return {{digits(dev["privateKey"]), dev["address"]},
          {digits(v["eip155"]["privateKey"]), v["eip155"]["address"]}};
}

std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string freshDir() {
  auto dir = fs::temp_directory_path() / ("cairn-keys-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  return dir.string();
}

#ifndef _WIN32
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}
#endif

class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(a, b) = publishedAccounts();
    baseDir = freshDir();
    config = freshDir();
#ifndef _WIN32
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
#endif
    rpcEndpoints = {"http://127.0.0.1:18798"};  // nothing listens: a send fails on the transport
  }
  void TearDown() override {
    fs::remove_all(baseDir);
    fs::remove_all(config);
  }

  static std::string wallet() {
    std::lock_guard lock(stateMu);
    return walletAddr;
  }
  static std::string keyError() {
    std::lock_guard lock(stateMu);
    return keyErr;
  }
  static bool isRunning() {
    std::lock_guard lock(stateMu);
    return running;
  }
  static void setRunning() {
    std::lock_guard lock(stateMu);
    running = true;
  }
  static std::vector<std::string> logs() {
    std::lock_guard lock(stateMu);
    return {logLines.begin(), logLines.end()};
  }
  static bool logged(std::string_view text) {
    return std::ranges::any_of(logs(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  static std::string keysDat() {
    return inBaseDir("keys.dat");
  }
  static bool senderHasKey() {
    auto r = send(miningAddr, Bytes{1, 2, 3, 4}, 21000, std::chrono::system_clock::now());
    return r.has_value() || r.error().text != errNoKey.text;
  }

  Account a, b;
  std::string config;
};

TEST_F(KeyStore, NoFileAtStartMeansNoKeyAndNoMessage) {
  loadKey();
  EXPECT_EQ(wallet(), "");
  EXPECT_EQ(keyError(), "");
  EXPECT_TRUE(logs().empty());
  EXPECT_FALSE(senderHasKey());
}

TEST_F(KeyStore, ImportRoundTrip) {
  {
    std::lock_guard lock(stateMu);
    keyErr = invalidMessage;
  }
  setRunning();
  auto shown = importKey("  0X" + upper(a.key) + " \r\n");
  ASSERT_TRUE(shown.has_value()) << shown.error().text;
  EXPECT_EQ(*shown, a.address);
  EXPECT_EQ(wallet(), lower(a.address));
  EXPECT_FALSE(isRunning());  // an import always stops mining
  EXPECT_EQ(keyError(), "");
  EXPECT_TRUE(logged("已导入钱包 " + a.address + "（私钥已加密保存到 keys.dat）"));
  EXPECT_TRUE(senderHasKey());

  // keys.dat holds exactly the sealed 64 lower-case digits, owner-only.
  auto sealed = platform::readFile(keysDat());
  ASSERT_TRUE(sealed.has_value());
#ifndef _WIN32
  EXPECT_EQ(modeOf(keysDat()), 0600u);
  EXPECT_EQ(modeOf(config + "/cairnrig/seal.key"), 0600u);
#endif
  EXPECT_FALSE(fs::exists(inBaseDir("keys.dat.tmp")));
  auto plain = platform::unprotect(*sealed);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), plain->size()), a.key);

  // The next start loads it.
  useKey(std::nullopt);
  loadKey();
  EXPECT_EQ(wallet(), lower(a.address));
  EXPECT_TRUE(logged("已载入钱包 " + a.address));
}

TEST_F(KeyStore, TheKeyNeverReachesTheLogOrTheFile) {
  ASSERT_TRUE(importKey(a.key).has_value());
  loadKey();
  (void)importKey(a.key.substr(0, 63) + "g");
  deleteKey();
  for (const auto& line : logs()) {
    EXPECT_EQ(lower(line).find(a.key.substr(0, 16)), std::string::npos) << line;
  }
  ASSERT_TRUE(importKey(a.key).has_value());
  EXPECT_EQ(platform::readFile(keysDat())->find(a.key.substr(0, 16)), std::string::npos);
}

TEST_F(KeyStore, SwitchingResetsThePerWalletState) {
  {
    std::lock_guard lock(stateMu);
    minedEpochs = {3, 4};
    submittedByEpoch = {{4, 2}};
    currentJob = std::make_shared<const jobT>(jobT{4, {}, 0, "0x1111111111111111111111111111111111111111"});
  }
  {
    std::lock_guard lock(rewardsMu);
    scannedWallet = "0x1111111111111111111111111111111111111111";
  }
  verifiedEpoch = 4;
  (void)gasWake.waitFor(0ms);
  (void)rewardWake.waitFor(0ms);
  ASSERT_TRUE(importKey(a.key).has_value());
  {
    std::lock_guard lock(stateMu);
    EXPECT_TRUE(minedEpochs.empty());
    EXPECT_TRUE(submittedByEpoch.empty());
    EXPECT_EQ(currentJob, nullptr);
  }
  EXPECT_EQ(verifiedEpoch.load(), ~std::uint64_t{0});
  {
    std::lock_guard lock(rewardsMu);
    EXPECT_EQ(scannedWallet, "");
  }
  EXPECT_TRUE(gasWake.waitFor(0ms));
  EXPECT_TRUE(rewardWake.waitFor(0ms));
}

TEST_F(KeyStore, ASecondImportReplacesTheKey) {
  ASSERT_TRUE(importKey(a.key).has_value());
  ASSERT_TRUE(importKey(b.key).has_value());
  EXPECT_EQ(wallet(), lower(b.address));
  useKey(std::nullopt);
  loadKey();
  EXPECT_EQ(wallet(), lower(b.address));
}

TEST_F(KeyStore, FailedImportsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string pasted;
    std::string error;  ///< empty: any system error text
  } cases[] = {
      {"not a key", [] {}, "abandon abandon abandon",
       "私钥应为 64 位十六进制（可带 0x）。注意：不是助记词，也不是钱包地址"},
      {"not hex", [] {}, std::string(63, 'a') + "g", "私钥里有非十六进制字符"},
      {"zero", [] {}, std::string(64, '0'), "私钥数值无效"},
      {"temporary file cannot be written", [] { fs::create_directory(inBaseDir("keys.dat.tmp")); }, b.key,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(importKey(a.key).has_value());
    auto before = platform::readFile(keysDat());
    setRunning();
    c.arrange();
    auto r = importKey(c.pasted);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error.empty() ? r.error().text : c.error);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(wallet(), lower(a.address));
    EXPECT_EQ(platform::readFile(keysDat()), before);
    EXPECT_TRUE(isRunning());
    fs::remove_all(inBaseDir("keys.dat.tmp"));
  }
}

TEST_F(KeyStore, FailedRenameKeepsThePreviousKey) {
  ASSERT_TRUE(importKey(a.key).has_value());
  // A directory in the way of keys.dat makes the rename fail.
  fs::remove(keysDat());
  fs::create_directories(keysDat() + "/in-the-way");
  setRunning();
  auto r = importKey(b.key);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("keys.dat"), std::string::npos);
  EXPECT_EQ(wallet(), lower(a.address));
  EXPECT_TRUE(isRunning());
  EXPECT_TRUE(fs::is_directory(keysDat() + "/in-the-way"));
}

// Windows: keys.dat of another Windows user is refused in the program tests under Wine.
#ifndef _WIN32
TEST_F(KeyStore, KeysDatFromAnotherMasterKeyGivesTheDecryptionMessage) {
  ASSERT_TRUE(importKey(a.key).has_value());
  useKey(std::nullopt);
  std::string otherUser = freshDir();
  ::setenv("XDG_CONFIG_HOME", otherUser.c_str(), 1);
  ASSERT_TRUE(platform::protect(Bytes{1}).has_value());  // that user has a master key of their own
  loadKey();
  EXPECT_EQ(keyError(), decryptMessage);
  EXPECT_TRUE(logged(decryptMessage));
  EXPECT_EQ(wallet(), "");
  EXPECT_FALSE(senderHasKey());
  fs::remove_all(otherUser);
}
#endif

TEST_F(KeyStore, UnreadableContentGivesItsMessage) {
  struct Case {
    const char* what;
    std::function<std::string()> content;
    std::string message;
    bool loggedToo;
  } cases[] = {
      {"garbage that is not sealed", [] { return std::string(100, '\x42'); }, decryptMessage, true},
      {"sealed text that is no key",
       [] {
         return *platform::protect(Bytes{'h', 'e', 'l', 'l', 'o'});
       },
       invalidMessage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(stateMu);
      keyErr.clear();
      logLines.clear();
    }
    useKey(std::nullopt);
    ASSERT_TRUE(platform::writeFile(keysDat(), c.content(), 0600));
    loadKey();
    EXPECT_EQ(keyError(), c.message);
    EXPECT_EQ(logged(c.message), c.loggedToo);
    EXPECT_EQ(wallet(), "");
  }
}

TEST_F(KeyStore, DeletionClearsTheWalletEvenWithoutAFile) {
  for (bool withFile : {true, false}) {
    SCOPED_TRACE(withFile ? "with keys.dat" : "without keys.dat");
    ASSERT_TRUE(importKey(a.key).has_value());
    if (!withFile) fs::remove(keysDat());
    {
      std::lock_guard lock(stateMu);
      keyErr = decryptMessage;
      logLines.clear();
    }
    setRunning();
    deleteKey();
    EXPECT_EQ(wallet(), "");
    EXPECT_FALSE(isRunning());
    EXPECT_FALSE(fs::exists(keysDat()));
    EXPECT_EQ(keyError(), decryptMessage);  // a deletion leaves keyErr alone
    EXPECT_TRUE(logged("已删除本机保存的私钥（keys.dat）"));
    EXPECT_FALSE(senderHasKey());
  }
}

// Windows has no permission bits of this kind: the folder's access list applies.
#ifndef _WIN32
TEST_F(KeyStore, KeysDatIsOwnerOnlyEvenOverAWiderTemporaryFile) {
  ASSERT_TRUE(platform::writeFile(inBaseDir("keys.dat.tmp"), "old", 0644));
  ::chmod(inBaseDir("keys.dat.tmp").c_str(), 0644);
  ASSERT_TRUE(importKey(a.key).has_value());
  EXPECT_EQ(modeOf(keysDat()), 0600u);
}
#endif

TEST_F(KeyStore, ImportsAndDeletionsRunOneAtATime) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      if (i % 3 == 2)
        deleteKey();
      else
        (void)importKey(i % 2 ? a.key : b.key);
    });
  for (auto& t : threads) t.join();
  // Whatever order they ran in, keys.dat and the wallet agree.
  useKey(std::nullopt);
  std::string last;
  for (const auto& line : logs()) {
    if (line.find("已导入钱包 ") != std::string::npos)
      last = line.find(a.address) != std::string::npos ? a.address : b.address;
    if (line.find("已删除本机保存的私钥") != std::string::npos) last.clear();
  }
  loadKey();
  EXPECT_EQ(wallet(), lower(last));
  EXPECT_FALSE(fs::exists(inBaseDir("keys.dat.tmp")));
}

}  // namespace
}  // namespace cairn
