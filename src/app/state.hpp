#pragma once
// Process-wide constants and shared state. Every item says what guards it:
//   A  fixed during start-up, read without a lock afterwards
//   B  chain parameters: written under stateMu by the binding check, fixed once it returns
//   C  guarded by stateMu (a leaf lock: never held across I/O, sleeps, queues or logf)
//   D  the reward snapshot, guarded by rewardsMu
//   F  single 64-bit words, accessed atomically
//   H  queues
// Lock order: txMu before stateMu and before the RPC endpoint lock; stateMu and
// rewardsMu are never held together.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/bytes.hpp"
#include "app/queues.hpp"
#include "app/settings.hpp"

namespace cairn {

struct jobT;  // one published job (mining subsystem); never modified once published

// --- constants fixed at initialisation ---------------------------------------
inline constexpr int consolePort = 8789;
inline constexpr std::uint64_t submitGasLimit = 1'400'000;
inline constexpr std::size_t elementMsgSize = 8192;
inline constexpr std::size_t logLinesMax = 400;

/// The numbers 0..1023 as 8-byte big-endian words: the fixed message of the element hash.
extern const std::array<std::uint8_t, elementMsgSize>& elementMsg;
extern const mpz_class maxTarget;      ///< 2^256 - 1
extern const mpz_class maxDifficulty;  ///< 2^128
extern const Hash32 jobDomain;         ///< keccak("Lodestake.v2.job")
/// CAIRN_TEST_DIFFICULTY as a decimal integer; honoured only in test mode.
extern const OptBig testDifficulty;

// --- locks ------------------------------------------------------------------
extern std::mutex stateMu;    ///< guards group C
extern std::mutex rewardsMu;  ///< guards the reward snapshot
extern std::mutex txMu;       ///< one transaction of ours in flight, nonce to receipt

// --- A ----------------------------------------------------------------------
extern std::string baseDir;  ///< where config.json, keys.dat, rpc.txt, proxy.txt and the record file live
extern bool testMode;        ///< CAIRN_RPC gave the only endpoint
extern std::vector<std::string> rpcEndpoints;

// --- B ----------------------------------------------------------------------
extern std::uint64_t chainId;
extern std::uint64_t genesis;
extern std::uint64_t epochLength;
extern std::uint64_t submissionGrace;
extern std::uint32_t tableSize;
extern OptBig minDifficultyFloor;
extern std::uint64_t targetSubmissions;
extern std::uint64_t feeBps;
extern bool useFinalized;

// --- C (stateMu) ------------------------------------------------------------
extern std::string walletAddr;
extern bool running;
extern bool paused;
extern std::deque<std::string> logLines;
extern std::string devErr;
extern std::string chainErr;
extern std::string keyErr;
extern std::int64_t accepted;
extern std::int64_t rejected;
extern std::int64_t stale;
extern Settings settings;
extern OptBig bnbBalance;
extern OptBig gasPrice;
extern std::map<std::uint64_t, std::int64_t> submittedByEpoch;
extern std::set<std::uint64_t> minedEpochs;
extern std::deque<std::uint64_t> gasSamples;
extern double avgRate;
extern std::chrono::steady_clock::time_point queueFullLoggedAt;
extern std::shared_ptr<const jobT> currentJob;  ///< none until the job loop reads one

// --- D (rewardsMu) ----------------------------------------------------------
/// The wallet whose recent epochs the reward tracker last scanned; empty forces a new scan.
extern std::string scannedWallet;

// --- F (atomic) -------------------------------------------------------------
extern std::atomic<std::uint64_t> hashCount;
extern std::atomic<std::int64_t> clockSkew;
extern std::atomic<std::uint64_t> verifiedEpoch;

// --- H ----------------------------------------------------------------------
extern WakeSignal gasWake;
extern WakeSignal rewardWake;

/// Reads CAIRN_TEST_DIFFICULTY: a base-10 integer with optional sign, else none.
[[nodiscard]] OptBig parseTestDifficulty(const std::optional<std::string>& text);

/// Switches mining off and logs why; logs even when mining was already off.
void stopAll(std::string_view reason);

}  // namespace cairn
