// The key store against real files: keys.dat sealed for the current user (on Windows by the
// data-protection API, elsewhere under a master key kept in a temporary XDG_CONFIG_HOME), the
// program folder a temporary directory.

#include "keystore/keystore.hpp"

#include <gtest/gtest.h>

#include "cairnrig/program.hpp"
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "chain/contracts.hpp"
#include "chain/loaded_key.hpp"
#include "chain/tx_send.hpp"
#include "environment.hpp"
#include "kind_names.hpp"
#include "mining/mining_state.hpp"
#include "platform/platform.hpp"
#include "scripted_node.hpp"
#include "table_text.hpp"
#include "test_data.hpp"
#include "test_room.hpp"

namespace cairn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cairn::testing::textBefore;

const std::string decryptMessage(zh::keysFileUnsealFailed);
const std::string invalidMessage(zh::keysFileInvalid);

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

#ifndef _WIN32
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}
#endif

class KeyStoreTest : public ::testing::Test {
 protected:
  KeyStoreTest() : config_(testing::freshDir("seal-config")) {
    std::tie(a_, b_) = publishedAccounts();
    testing::setEnv("XDG_CONFIG_HOME", config_.c_str());
  }
  ~KeyStoreTest() override {
    fs::remove_all(room_.files.baseDir);
    fs::remove_all(config_);
  }

  /// The loaded wallet as the node is told it; "" for none.
  std::string wallet() const {
    auto w = session_.walletAddr();
    return w ? w->text() : std::string();
  }
  std::string keyError() const { return session_.keyErr(); }
  bool isRunning() const { return session_.running(); }
  void setRunning() { session_.setRunning(true); }
  std::vector<std::string> logs() const { return room_.log.logLines(); }
  std::ptrdiff_t loggedCount(std::string_view text) const {
    return std::ranges::count_if(logs(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  bool logged(std::string_view text) const { return loggedCount(text) > 0; }
  std::string keysDat() const { return room_.file("keys.dat"); }
  bool senderHasKey() {
    auto r = sender_.send(TxRequest{session_.wallet().value_or(WalletId{}), miningAddr, Bytes{1, 2, 3, 4},
                                    21000, TxDeadline::after(0ms)});
    return r.has_value() || r.error().kind != LaneRefusal::noKey;
  }

  Account a_, b_;
  std::string config_;
  testing::TestRoom room_{"keys"};
  // Nothing listens on the endpoint: a send fails on the transport.
  std::unique_ptr<Program> program_ = makeProgram(
      {.files = room_.files, .log = room_.log, .rpc = testing::endpointsConfig({"http://127.0.0.1:9"})});
  Session& session_ = program_->session;
  MiningState& mining_ = program_->mining;
  Sender& sender_ = program_->sender;
  KeyStore& store_ = program_->keys;
};

TEST_F(KeyStoreTest, NoFileAtStartMeansNoKeyAndNoMessage) {
  store_.loadKey();
  EXPECT_EQ(wallet(), "");
  EXPECT_EQ(keyError(), "");
  EXPECT_TRUE(logs().empty());
  EXPECT_FALSE(senderHasKey());
}

TEST_F(KeyStoreTest, ImportRoundTrip) {
  session_.setKeyErr(invalidMessage);
  setRunning();
  auto shown = store_.importKey("  0X" + upper(a_.key) + " \r\n");
  ASSERT_TRUE(shown.has_value()) << shown.error().text;
  EXPECT_EQ(*shown, a_.address);
  EXPECT_EQ(wallet(), lower(a_.address));
  EXPECT_FALSE(isRunning());  // an import always stops mining
  EXPECT_EQ(keyError(), "");
  EXPECT_TRUE(logged(fmt::format(zh::walletImported, a_.address)));
  EXPECT_TRUE(senderHasKey());

  // keys.dat holds exactly the sealed 64 lower-case digits, owner-only.
  auto sealed = platform::readFile(keysDat());
  ASSERT_TRUE(sealed.has_value());
#ifndef _WIN32
  EXPECT_EQ(modeOf(keysDat()), 0600u);
  EXPECT_EQ(modeOf(config_ + "/cairnrig/seal.key"), 0600u);
#endif
  EXPECT_FALSE(fs::exists(room_.file("keys.dat.tmp")));
  auto plain = platform::unprotect(*sealed);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), plain->size()), a_.key);

  // The next start loads it.
  store_.useKey(std::nullopt);
  store_.loadKey();
  EXPECT_EQ(wallet(), lower(a_.address));
  EXPECT_TRUE(logged(fmt::format(zh::walletLoaded, a_.address)));
}

TEST_F(KeyStoreTest, PastedKeysAreTrimmedOfTheSpacesInputMethodsType) {
  for (std::string around : {"\u00A0", "\u3000", " \t", "\u3000\r\n"}) {
    auto shown = store_.importKey(around + a_.key + around);
    ASSERT_TRUE(shown.has_value()) << shown.error().text;
    EXPECT_EQ(*shown, a_.address);
  }
}

TEST_F(KeyStoreTest, TheKeyNeverReachesTheLogOrTheFile) {
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  store_.loadKey();
  (void)store_.importKey(a_.key.substr(0, 63) + "g");
  store_.deleteKey();
  for (const auto& line : logs()) {
    EXPECT_EQ(lower(line).find(a_.key.substr(0, 16)), std::string::npos) << line;
  }
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  EXPECT_EQ(platform::readFile(keysDat())->find(a_.key.substr(0, 16)), std::string::npos);
}

TEST_F(KeyStoreTest, SwitchingTellsEverySubsystemToForgetThePreviousWallet) {
  const WalletId previous{"0x1111111111111111111111111111111111111111"_address, 99};
  session_.switchWallet(previous);
  ASSERT_TRUE(mining_.publishJob(std::make_shared<const Job>(Job{4, {}, 0, previous})));
  mining_.confirmJob(4, previous);
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  EXPECT_EQ(mining_.currentJob(), nullptr);
  EXPECT_FALSE(mining_.jobConfirmed(4, previous));
  EXPECT_FALSE(mining_.publishJob(std::make_shared<const Job>(Job{4, {}, 0, previous})))
      << "a job made for the previous wallet is refused";

  // The same key imported again is a new generation: what was made before the import is refused too.
  const auto first = session_.wallet();
  ASSERT_TRUE(first);
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  ASSERT_TRUE(session_.wallet());
  EXPECT_EQ(session_.wallet()->address, first->address);
  EXPECT_NE(session_.wallet()->generation, first->generation);
  EXPECT_FALSE(mining_.publishJob(std::make_shared<const Job>(Job{4, {}, 0, *first})));
}

TEST_F(KeyStoreTest, ASecondImportReplacesTheKey) {
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  ASSERT_TRUE(store_.importKey(b_.key).has_value());
  EXPECT_EQ(wallet(), lower(b_.address));
  store_.useKey(std::nullopt);
  store_.loadKey();
  EXPECT_EQ(wallet(), lower(b_.address));
}

TEST_F(KeyStoreTest, FailedImportsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string pasted;
    std::string error;  ///< empty: any system error text
    std::error_code kind;
  } cases[] = {
      {"not a key", [] {}, "abandon abandon abandon", std::string(zh::keyLength), KeyFailure::badLength},
      {"not hex", [] {}, std::string(63, 'a') + "g", std::string(zh::keyNotHex), KeyFailure::notHex},
      {"zero", [] {}, std::string(64, '0'), std::string(zh::keyValueInvalid), KeyFailure::badValue},
      {"temporary file cannot be written", [this] { fs::create_directory(room_.file("keys.dat.tmp")); },
       b_.key, "", KeyStoreFailure::writeFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store_.importKey(a_.key).has_value());
    auto before = platform::readFile(keysDat());
    setRunning();
    c.arrange();
    auto r = store_.importKey(c.pasted);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error.empty() ? r.error().text : c.error);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(wallet(), lower(a_.address));
    EXPECT_EQ(platform::readFile(keysDat()), before);
    EXPECT_TRUE(isRunning());
    fs::remove_all(room_.file("keys.dat.tmp"));
  }
}

TEST_F(KeyStoreTest, FailedRenameKeepsThePreviousKey) {
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  // A directory in the way of keys.dat makes the rename fail.
  fs::remove(keysDat());
  fs::create_directories(keysDat() + "/in-the-way");
  setRunning();
  auto r = store_.importKey(b_.key);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("keys.dat"), std::string::npos);
  EXPECT_EQ(r.error().kind, KeyStoreFailure::writeFailed);
  EXPECT_EQ(wallet(), lower(a_.address));
  EXPECT_TRUE(isRunning());
  EXPECT_TRUE(fs::is_directory(keysDat() + "/in-the-way"));
}

// Windows: keys.dat of another Windows user is refused in the program tests under Wine.
#ifndef _WIN32
TEST_F(KeyStoreTest, KeysDatFromAnotherMasterKeyGivesTheDecryptionMessage) {
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  store_.useKey(std::nullopt);
  std::string otherUser = testing::freshDir("other-user");
  ::setenv("XDG_CONFIG_HOME", otherUser.c_str(), 1);
  ASSERT_TRUE(platform::protect(Bytes{1}).has_value());  // that user has a master key of their own
  store_.loadKey();
  EXPECT_EQ(keyError(), decryptMessage);
  EXPECT_TRUE(logged(decryptMessage));
  EXPECT_EQ(wallet(), "");
  EXPECT_FALSE(senderHasKey());
  fs::remove_all(otherUser);
}
#endif

TEST_F(KeyStoreTest, UnreadableContentGivesItsMessage) {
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
    session_.setKeyErr({});
    store_.useKey(std::nullopt);
    auto loggedBefore = loggedCount(c.message);
    ASSERT_TRUE(platform::writeFile(keysDat(), c.content(), 0600));
    store_.loadKey();
    EXPECT_EQ(keyError(), c.message);
    EXPECT_EQ(loggedCount(c.message), loggedBefore + (c.loggedToo ? 1 : 0));
    EXPECT_EQ(wallet(), "");
  }
}

TEST_F(KeyStoreTest, DeletionClearsTheWalletEvenWithoutAFile) {
  for (bool withFile : {true, false}) {
    SCOPED_TRACE(withFile ? "with keys.dat" : "without keys.dat");
    ASSERT_TRUE(store_.importKey(a_.key).has_value());
    if (!withFile) fs::remove(keysDat());
    session_.setKeyErr(decryptMessage);
    auto deletionsBefore = loggedCount(zh::keyDeleted);
    setRunning();
    store_.deleteKey();
    EXPECT_EQ(wallet(), "");
    EXPECT_FALSE(isRunning());
    EXPECT_FALSE(fs::exists(keysDat()));
    EXPECT_EQ(keyError(), decryptMessage);  // a deletion leaves keyErr alone
    EXPECT_EQ(loggedCount(zh::keyDeleted), deletionsBefore + 1);
    EXPECT_FALSE(senderHasKey());
  }
}

// Windows has no permission bits of this kind: the folder's access list applies.
#ifndef _WIN32
TEST_F(KeyStoreTest, KeysDatIsOwnerOnlyEvenOverAWiderTemporaryFile) {
  ASSERT_TRUE(platform::writeFile(room_.file("keys.dat.tmp"), "old", 0644));
  ::chmod(room_.file("keys.dat.tmp").c_str(), 0644);
  ASSERT_TRUE(store_.importKey(a_.key).has_value());
  EXPECT_EQ(modeOf(keysDat()), 0600u);
}
#endif

TEST_F(KeyStoreTest, ImportsAndDeletionsRunOneAtATime) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      if (i % 3 == 2)
        store_.deleteKey();
      else
        (void)store_.importKey(i % 2 ? a_.key : b_.key);
    });
  for (auto& t : threads) t.join();
  // Whatever order they ran in, keys.dat and the wallet agree.
  store_.useKey(std::nullopt);
  std::string last;
  for (const auto& line : logs()) {
    if (line.find(textBefore(zh::walletImported)) != std::string::npos)
      last = line.find(a_.address) != std::string::npos ? a_.address : b_.address;
    if (line.find(zh::keyDeleted) != std::string::npos) last.clear();
  }
  store_.loadKey();
  EXPECT_EQ(wallet(), lower(last));
  EXPECT_FALSE(fs::exists(room_.file("keys.dat.tmp")));
}

// Windows: the data-protection API keeps no master key of ours for two programs to race on.
#ifndef _WIN32
/// Imports the key in a child process once a byte arrives on `gate`; the child's exit
/// status is 0 when the import succeeded.
pid_t importInChild(const std::string& dir, const std::string& key, int gate) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  char go = 0;
  bool ok = ::read(gate, &go, 1) == 1;
  Files files{dir};
  Log log(files);
  Session session;
  RpcClient rpc{testing::endpointsConfig({"http://127.0.0.1:9"})};
  Sender sender{rpc, log};
  KeyStore store{files, log, session, sender};
  ok = store.importKey(key).has_value() && ok;
  ::_exit(ok ? 0 : 1);
}

TEST_F(KeyStoreTest, TwoProcessesImportingAtOnceShareOneMasterKey) {
  // The first import of a user creates the master key; two programs started together
  // both create it at the same moment. Each must end up sealing under the one key that
  // stays, or its keys.dat would never open again. Rounds make the overlap likely.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::string fresh = testing::freshDir("seal-race-config");
    ::setenv("XDG_CONFIG_HOME", fresh.c_str(), 1);
    std::string dirA = testing::freshDir("race-a"), dirB = testing::freshDir("race-b");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t first = importInChild(dirA, a_.key, gate[0]);
    pid_t second = importInChild(dirB, b_.key, gate[0]);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(::write(gate[1], "go", 2), 2);
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : {first, second}) {
      int status = -1;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // This process, the same user, opens what each of them sealed.
    for (const auto& [dir, account] : {std::pair{dirA, a_}, std::pair{dirB, b_}}) {
      KeyStore other{Files{dir}, room_.log, session_, sender_};
      other.loadKey();
      EXPECT_EQ(keyError(), "") << dir;
      EXPECT_EQ(wallet(), lower(account.address)) << dir;
    }
    fs::remove_all(dirA);
    fs::remove_all(dirB);
    fs::remove_all(fresh);
  }
}
#endif

// Every kind of an import that stored nothing reads as its domain and name, in the enum's order.
TEST(ErrorKind, TheKeyStoresKindsReadAsTheirNames) {
  testing::expectKindNames({
      {KeyStoreFailure::sealFailed, "keystore.sealFailed"},
      {KeyStoreFailure::writeFailed, "keystore.writeFailed"},
  });
}

}  // namespace
}  // namespace cairn
