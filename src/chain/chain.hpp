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
#include "chain/reads.hpp"
#include "chain/rpc.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/rpc_setup.hpp"
#include "chain/views.hpp"

namespace cairn {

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
