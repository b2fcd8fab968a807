/*
 * Defines the process-wide constants, locks and shared variables, and computes the constants
 * during static initialisation, before main starts its work. Within this source file the
 * initialisers run from top to bottom, so a helper or value must stand above what uses it.
 * Initialisers in other source files have no fixed order relative to these and must not read them.
 */
#include "app/state.hpp"

#include <cctype>

#include "app/files.hpp"
#include "app/log.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

std::array<std::uint8_t, elementMsgSize> buildElementMsg() {
  std::array<std::uint8_t, elementMsgSize> m{};
  // Byte b = 0 takes the top eight bits of k, b = 7 the lowest: k = 258 fills bytes 2064 to 2071,
  // which end in 1, 2.
  for (std::size_t k = 0; k < elementMsgSize / 8; ++k)
    for (std::size_t b = 0; b < 8; ++b) m[8 * k + b] = static_cast<std::uint8_t>(k >> (8 * (7 - b)));
  return m;
}

const std::array<std::uint8_t, elementMsgSize> elementMsgBytes = buildElementMsg();

Hash32 buildJobDomain() {
  constexpr std::string_view tag = "Lodestake.v2.job";
  // The size counts the 16 characters of the tag; the terminating zero is not hashed.
  return keccak({reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
}

}  // namespace

const std::array<std::uint8_t, elementMsgSize>& elementMsg = elementMsgBytes;
const mpz_class maxTarget = (mpz_class(1) << 256) - 1;
const mpz_class maxDifficulty = mpz_class(1) << 128;
const Hash32 jobDomain = buildJobDomain();

OptBig parseTestDifficulty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // mpz_class throws on text it cannot read, which during static initialisation would end the
  // program, so only digits get through. The sign is already off: "+7" gives 7, "-12" gives -12,
  // "-" and " 5" give none.
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  mpz_class v(std::string(digits), 10);
  return negative ? mpz_class(-v) : v;
}

const OptBig testDifficulty = parseTestDifficulty(platform::envVar("CAIRN_TEST_DIFFICULTY"));

std::mutex stateMu;
std::mutex rewardsMu;
std::mutex txMu;

std::string baseDir = ".";
bool testMode = false;
std::vector<std::string> rpcEndpoints;

std::uint64_t chainId = 0;
std::uint64_t genesis = 0;
std::uint64_t epochLength = 0;
std::uint64_t submissionGrace = 0;
std::uint32_t tableSize = 0;
OptBig minDifficultyFloor;
std::uint64_t targetSubmissions = 0;
std::uint64_t feeBps = 0;
bool useFinalized = false;

std::string walletAddr;
bool running = false;
bool paused = false;
std::deque<std::string> logLines;
std::string devErr;
std::string chainErr;
std::string keyErr;
std::int64_t accepted = 0;
std::int64_t rejected = 0;
std::int64_t stale = 0;
Settings settings;
OptBig bnbBalance;
OptBig gasPrice;
std::map<std::uint64_t, std::int64_t> submittedByEpoch;
std::set<std::uint64_t> minedEpochs;
std::deque<std::uint64_t> gasSamples;
double avgRate = 0;
std::chrono::steady_clock::time_point queueFullLoggedAt{};
std::shared_ptr<const jobT> currentJob;

std::string scannedWallet;

std::atomic<std::uint64_t> hashCount{0};
std::atomic<std::int64_t> clockSkew{0};
// Starts at 2^64 - 1 instead of 0, so a comparison with epoch 0 does not match before the first
// store.
std::atomic<std::uint64_t> verifiedEpoch{~std::uint64_t{0}};

WakeSignal gasWake;
WakeSignal rewardWake;

std::string inBaseDir(std::string_view name) {
  std::string path = baseDir;
  // An empty baseDir gets no slash, since "/name" would point to the root; "." gives "./name", and
  // a path that ends in either separator stays as it is.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + std::string(name);
}

void stopAll(std::string_view reason) {
  {
    std::lock_guard lock(stateMu);
    running = false;
  }
  logf("已停止挖矿：%s", reason);
}

}  // namespace cairn
