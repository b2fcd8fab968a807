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
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/http_client.hpp"
#include "chain/rpc.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/rpc_setup.hpp"

namespace cairn {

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
struct std::is_error_code_enum<cairn::BindingMismatch> : std::true_type {};
