#pragma once
// Transactions: legacy EIP-155 signing, broadcasting over the endpoints, the
// sender with its nonce and retries, and receipts. One transaction of ours is
// in flight at a time (txMu, from the choice of nonce to the receipt).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/bytes.hpp"
#include "app/log.hpp"
#include "app/result.hpp"
#include "chain/chain.hpp"

namespace cairn {

/// A legacy transaction before signing. An absent value is 0.
struct LegacyTx {
  std::uint64_t chainId = 0;
  std::uint64_t nonce = 0;
  mpz_class gasPrice;
  std::uint64_t gasLimit = 0;
  Address to;
  OptBig value;
  Bytes data;
};

struct SignedTx {
  Bytes raw;         ///< the RLP list [nonce, gasPrice, gasLimit, to, value, data, v, r, s]
  std::string hash;  ///< "0x" and the lower-case Keccak-256 of raw
};

/// The EIP-155 signing payload: the RLP list of the six fields, the chain ID, 0 and 0.
[[nodiscard]] Bytes signingPayload(const LegacyTx& tx);

/// Signs with EIP-155 replay protection (deterministic, low s). Fails only if the key is
/// not a valid secp256k1 scalar.
[[nodiscard]] Result<SignedTx> signTx(const PrivKey& key, const LegacyTx& tx);

/// Gives the raw transaction to the endpoints in list order until one takes it.
/// A node that already holds it counts as taking it.
[[nodiscard]] Status sendRaw(RpcClient& rpc, std::span<const std::uint8_t> raw);

/// Whether a node knows the transaction ("eth_getTransactionByHash": null is "not known").
[[nodiscard]] Result<bool> txKnown(RpcClient& rpc, const std::string& hash);

/// The outcome of a mined transaction; only status 1 is a success.
struct receipt {
  std::string hash;
  std::uint64_t status = 0;
  std::uint64_t gasUsed = 0;
  std::uint64_t block = 0;
};

/// The receipt in the raw result of "eth_getTransactionReceipt"; none while the transaction is
/// not mined (null, or a "blockNumber" that is null or empty). An answer that is neither, or whose
/// status or gas used is no quantity, is an error: a bad answer, never a status of 0.
[[nodiscard]] Result<std::optional<receipt>> parseReceipt(const std::string& hash, const std::string& raw);

/// The transaction's receipt, asked of the endpoints in turn; none while it is not mined.
[[nodiscard]] Result<std::optional<receipt>> getReceipt(RpcClient& rpc, const std::string& hash);

/// The one error of every operation that needs a key and finds none.
extern const Error errNoKey;

/// How long `send` waits for the receipt of a transaction a node accepted.
inline constexpr std::chrono::milliseconds receiptWait = std::chrono::seconds(180);

/// The transaction sender. txMu guards the key, its address and the next nonce, and is held
/// for a whole transaction, so the process never has two of its own in flight. It comes
/// before the session's and the RPC client's locks.
class Sender {
 public:
  Sender(RpcClient& rpc, Log& log) : rpc_(rpc), log_(log) {}

  /// Switches the key transactions are signed with (none: no key). Waits for a
  /// transaction in progress to finish.
  void setSenderKey(const std::optional<PrivKey>& key);
  /// The chain ID every transaction is signed for; set once the chain is bound.
  void setChainId(std::uint64_t id) { chainId_.store(id); }

  /// Signs and sends a call to `to`, retrying passing trouble until `deadline`,
  /// then waits up to `receiptLimit` for its receipt whatever the deadline. A
  /// reverted transaction is a receipt with Status 0, not an error.
  [[nodiscard]] Result<receipt> send(const Address& to, std::span<const std::uint8_t> calldata,
                                     std::uint64_t gasLimit, std::chrono::system_clock::time_point deadline,
                                     std::chrono::milliseconds receiptLimit = receiptWait);

 private:
  /// Asks for the receipt every 1.5 s until `limit` has passed; on time-out the
  /// next transaction takes the node's nonce again. Caller holds txMu.
  [[nodiscard]] Result<receipt> waitReceipt(const std::string& hash, std::chrono::milliseconds limit);

  RpcClient& rpc_;
  Log& log_;
  std::atomic<std::uint64_t> chainId_{0};
  std::mutex txMu;
  std::optional<PrivKey> senderKey;   // guarded by txMu
  std::optional<Address> senderAddr;  // guarded by txMu; the key's address
  std::int64_t nextNonce = -1;        // guarded by txMu; -1: the node's pending count decides
};

/// The contract's custom error named in the error's text, else that text cut to 220 bytes.
[[nodiscard]] std::string revertName(const Error& e);

}  // namespace cairn
