#pragma once
// Chain access: JSON-RPC with endpoint fail-over, the contract interface and
// its word encoding, the chain binding check, and keys and addresses.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/address.hpp"
#include "app/bytes.hpp"
#include "app/clock.hpp"
#include "app/files.hpp"
#include "app/log.hpp"
#include "app/result.hpp"
#include "app/session.hpp"
#include "app/thread_safety.hpp"
#include "chain/contracts.hpp"
#include "chain/http_client.hpp"

namespace cairn {

// --- JSON-RPC transport -------------------------------------------------------

/// A request that got no answer to act on.
enum class RpcFailure {
  transport = 1,  ///< no answer: connection, time limit, proxy (the HTTP client's own text)
  badAnswer,      ///< an answer that is no JSON-RPC document, or whose result has the wrong shape
};
template <>
inline constexpr std::string_view kindDomain<RpcFailure> = "rpc";

/// What a node's JSON-RPC error answer says, read once from its message (see classifyRefusal).
enum class NodeRefusal {
  revert = 1,          ///< the contract refused the call (code 3, or "revert")
  alreadyKnown,        ///< the node holds the transaction already
  nonceTooLow,         ///< the nonce is used
  underpriced,         ///< a transaction with this nonce waits at a price as high
  insufficientFunds,   ///< the account cannot pay the gas
  intrinsicGasTooLow,  ///< the gas limit is below what any such transaction costs
  nonceRefused,        ///< the nonce is refused for another reason (too high, invalid)
  unavailable,         ///< rate limited, busy, timed out or behind: worth asking again later
  other,
};
template <>
inline constexpr std::string_view kindDomain<NodeRefusal> = "node";

/// The error object of a JSON-RPC answer. Its text form is what Error::text holds.
struct rpcErr {
  std::int64_t code = 0;  ///< 3 is the execution-reverted code
  std::string message;
  nlohmann::json data;  ///< null when absent; for a revert, the revert data as "0x..." text
};

/// `message`, or `message`, a blank and `data` when data is present (a string without quotes).
[[nodiscard]] std::string rpcErrText(const rpcErr& e);
/// What the node's message says (lowered; the data plays no part), tested in the enum's order:
/// the first kind whose words the message holds. The one place a node's text is searched.
[[nodiscard]] NodeRefusal classifyRefusal(const rpcErr& e);
/// An Error that carries the node error object, of the kind classifyRefusal gives.
[[nodiscard]] Error rpcError(rpcErr e);

/// Where JSON-RPC requests go and how.
struct RpcConfig {
  std::vector<std::string> endpoints;  ///< tried in turn
  std::optional<std::string> proxy;    ///< from proxy.txt; replaces the proxy variables
  bool testMode = false;               ///< CAIRN_RPC gave the only endpoint
  httpLimits limits;
};

/// The endpoint list and proxy from the built-ins, rpc.txt, proxy.txt and CAIRN_RPC,
/// logging what the files chose.
[[nodiscard]] RpcConfig setupRPC(const Files& files, Log& log);

/// A parameter list: a JSON array, or JSON null for none.
using RpcParams = nlohmann::json;

/// The JSON-RPC client: the endpoints, the index of the one that answered last (under its
/// own lock, rpcMu, which guards nothing else and is never held during a request), and the
/// HTTP client whose connections every request shares. Safe to use from many tasks.
class RpcClient {
 public:
  explicit RpcClient(RpcConfig config);

  [[nodiscard]] const std::vector<std::string>& endpoints() const { return config_.endpoints; }
  [[nodiscard]] bool testMode() const { return config_.testMode; }

  /// Judges the raw "result" of an answer; a refused one is a bad answer, like a body that is
  /// no JSON: the walk asks the next endpoint.
  using AnswerCheck = std::function<Status(const std::string& raw)>;

  /// One request to one endpoint: the raw JSON text of "result" ("" when it is missing).
  [[nodiscard]] Result<std::string> rpcOnce(const std::string& url, std::string_view method,
                                            const RpcParams& params);
  /// Asks the endpoints in turn from the one that answered last, until one gives a result that
  /// passes `check` (any result, without one); a final node answer (revert, nonce, insufficient
  /// funds, already known) ends the walk at once.
  [[nodiscard]] Result<std::string> rpc(std::string_view method, const RpcParams& params,
                                        const AnswerCheck& check = {}) EXCLUDES(rpcMu);
  /// `rpc`, with the result decoded as a JSON string; null or any other value is a bad answer.
  [[nodiscard]] Result<std::string> rpcString(std::string_view method, const RpcParams& params);
  /// `rpc`, with the result read as a hexadecimal quantity text. Null, "", "0x", a bad digit or
  /// more than 256 bits is a bad answer, never 0.
  [[nodiscard]] Result<mpz_class> rpcBig(std::string_view method, const RpcParams& params);
  /// `rpc` for a lookup whose null result means "not there": none then; an object is found;
  /// anything else is a bad answer.
  [[nodiscard]] Result<std::optional<nlohmann::json>> rpcFind(std::string_view method,
                                                              const RpcParams& params);

 private:
  const RpcConfig config_;
  HttpClient http_;
  Mutex rpcMu;  // a leaf lock, never held across a request
  std::size_t cursor_ GUARDED_BY(rpcMu) = 0;
};

/// True for a node's revert.
[[nodiscard]] bool isRevert(const Error& e);
/// True for every failure but a node's answer, and for a node's answer that says "try later".
[[nodiscard]] bool isTransient(const Error& e);

// --- word encoding ----------------------------------------------------------------

[[nodiscard]] Hash32 u64(std::uint64_t v);
/// The low 64 bits of a non-negative integer.
[[nodiscard]] std::uint64_t low64(const mpz_class& v);
[[nodiscard]] Hash32 wordI(std::size_t v);
/// The word of a big integer below 2^256; all zero when absent.
[[nodiscard]] Hash32 bigWord(const OptBig& v);
/// Word i of a result as an unsigned integer; 0 when the result is too short.
[[nodiscard]] mpz_class word(std::span<const std::uint8_t> data, std::size_t i);
/// The address in the low 20 bytes of word i; none when the result is too short.
[[nodiscard]] std::optional<Address> wordAddr(std::span<const std::uint8_t> data, std::size_t i);

/// The first four bytes of keccak(signature).
[[nodiscard]] std::array<std::uint8_t, 4> selector(std::string_view signature);
/// Selector followed by the argument words.
[[nodiscard]] Bytes calldata(std::string_view signature, std::initializer_list<Hash32> words = {});

/// submit(uint256,address,uint16,uint64,uint256) with the uint16 at 0.
[[nodiscard]] Bytes submitData(std::uint64_t epoch, const Address& beneficiary, std::uint64_t nonce,
                               const OptBig& difficulty);
/// claimMany(uint256[],address).
[[nodiscard]] Bytes claimManyData(std::span<const std::uint64_t> epochs, const Address& beneficiary);
/// withdraw(uint256,address).
[[nodiscard]] Bytes withdrawData(const OptBig& amount, const Address& recipient);
/// jobHeader(uint256,address,uint16,uint256) with the uint16 at 0.
[[nodiscard]] Bytes jobHeaderData(std::uint64_t epoch, const Address& beneficiary, const OptBig& minDiff);

// --- contract reads -----------------------------------------------------------------

/// A block tag ("latest", "finalized") or a block number.
using BlockSel = std::variant<std::string, std::uint64_t>;

struct blockHead {
  std::uint64_t number = 0;
  std::uint64_t time = 0;  ///< Unix seconds
};

/// One epoch's state as the mining contract reports it.
struct epochState {
  Hash32 challenge{};
  OptBig minDiff;
  OptBig totalWork;
  std::uint64_t submissions = 0;
  OptBig reward;
};

/// "eth_call" of `to` with the calldata at a block; `from` is left out when none.
[[nodiscard]] Result<Bytes> ethCallAt(RpcClient& rpc, const std::optional<Address>& from, const Address& to,
                                      std::span<const std::uint8_t> data, const BlockSel& block);
/// Word 0 of a view of `to`, read at "latest".
[[nodiscard]] Result<mpz_class> callU(RpcClient& rpc, const Address& to, std::string_view signature,
                                      std::initializer_list<Hash32> args = {});
/// A read of the mining contract; at a block number B it tries B, B-2, B-4 until
/// one succeeds or one reverts.
[[nodiscard]] Result<Bytes> callAt(RpcClient& rpc, std::span<const std::uint8_t> data, const BlockSel& block);
/// The block for consistent reads: "latest" unless `useFinalized`, else the finalized block
/// (latest-2 when that is missing or ahead).
[[nodiscard]] Result<BlockSel> readBlock(RpcClient& rpc, bool useFinalized);
/// Number and time stamp of a block by tag; "读不到区块" when the node has no usable block.
[[nodiscard]] Result<blockHead> getBlock(RpcClient& rpc, std::string_view tag);
/// The node's gas estimate for a call.
[[nodiscard]] Result<std::uint64_t> estimateGas(RpcClient& rpc, const Address& from, const Address& to,
                                                std::span<const std::uint8_t> data);
/// Decodes an epochState(uint256) result; words past the end read as 0.
[[nodiscard]] epochState parseEpochState(std::span<const std::uint8_t> data);
[[nodiscard]] Result<epochState> getEpochState(RpcClient& rpc, std::uint64_t epoch, const BlockSel& block);

[[nodiscard]] Result<mpz_class> workOf(RpcClient& rpc, std::uint64_t epoch, const Address& addr);
[[nodiscard]] Result<bool> isClaimed(RpcClient& rpc, std::uint64_t epoch, const Address& addr);
/// None when the read fails.
[[nodiscard]] OptBig pendingReward(RpcClient& rpc, std::uint64_t epoch, const Address& addr);
[[nodiscard]] Result<mpz_class> cairnBalance(RpcClient& rpc, const Address& addr);
[[nodiscard]] Result<mpz_class> lotsProgress(RpcClient& rpc, const Address& addr);
[[nodiscard]] Result<mpz_class> lotsCredited(RpcClient& rpc, const Address& addr);

// --- chain binding check ----------------------------------------------------------

/// The chain's parameters, read once the node and the contracts passed the binding check;
/// never changed afterwards, so every task reads them without a lock.
struct ChainParams {
  std::uint64_t chainId = 0;
  std::uint64_t genesis = 0;          ///< Unix seconds: the start of epoch 0
  std::uint64_t epochLength = 0;      ///< seconds
  std::uint64_t submissionGrace = 0;  ///< seconds after an epoch's end in which proofs still count
  std::uint32_t tableSize = 0;        ///< elements
  OptBig minDifficultyFloor;
  std::uint64_t targetSubmissions = 0;
  std::uint64_t feeBps = 0;   ///< basis points
  bool useFinalized = false;  ///< contract state is read at the finalized block
};

/// Proof that the node is not the chain and contracts this miner is for: no retry can help.
enum class BindingMismatch {
  chainId = 1,  ///< a well-formed chain ID other than 56
  contracts,    ///< the mining contract names another token or ledger
};
template <>
inline constexpr std::string_view kindDomain<BindingMismatch> = "binding";

/// One attempt: chain ID 56, the contract set, the seven parameters. A wrong chain or
/// contract set is an error of a BindingMismatch kind.
[[nodiscard]] Result<ChainParams> loadChainInfo(RpcClient& rpc);
/// Retries loadChainInfo every 10 s of the clock, keeping the session's chainErr, until it
/// passes. A binding mismatch is final: then it waits for `stop` alone. None once stopped.
[[nodiscard]] std::optional<ChainParams> chainInit(RpcClient& rpc, Session& session, Log& log, Clock& clock,
                                                   const std::stop_token& stop);

// --- keys and addresses ---------------------------------------------------------------

class PrivKey;

/// A key from 64 hex digits (blanks around and a "0x"/"0X" prefix allowed); the
/// error says what is wrong without echoing the text.
[[nodiscard]] Result<PrivKey> parsePrivKey(std::string_view text);

/// A valid secp256k1 private key (only parsePrivKey makes one); the bytes are
/// wiped when it goes away.
class PrivKey {
 public:
  PrivKey(const PrivKey&) = default;
  PrivKey& operator=(const PrivKey&) = default;
  ~PrivKey();
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  explicit PrivKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  friend Result<PrivKey> parsePrivKey(std::string_view text);
  std::array<std::uint8_t, 32> bytes_;
};

/// The address of a key.
[[nodiscard]] Address privToAddr(const PrivKey& key);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::RpcFailure> : std::true_type {};
template <>
struct std::is_error_code_enum<cairn::NodeRefusal> : std::true_type {};
template <>
struct std::is_error_code_enum<cairn::BindingMismatch> : std::true_type {};
