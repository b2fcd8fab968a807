#pragma once
// Helpers shared by the transaction tests: the development account, the
// independent decoder, a scripted JSON-RPC node on loopback and a local chain.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/keys.hpp"
#include "chain/rpc.hpp"
#include "chain/tx_send.hpp"
#include "devnet_chain.hpp"
#include "scripted_node.hpp"
#include "test_data.hpp"
#include "test_room.hpp"

namespace cairn {

/// The local chain's development account: its key and its address.
[[nodiscard]] std::string devKeyHex();
[[nodiscard]] Address devAddress();

/// Decodes raw transactions ("0x..." texts) with ethers; one JSON object per transaction.
[[nodiscard]] std::vector<nlohmann::json> decodeWithEthers(const std::vector<std::string>& raws);

/// Items of an RLP list of byte strings, decoded independently of the encoder
/// (enough for a legacy transaction).
[[nodiscard]] std::vector<Bytes> decodeFlatList(const Bytes& raw);

/// The nonce of a raw transaction given as "0x" and hexadecimal.
[[nodiscard]] std::uint64_t rawNonce(const std::string& rawHex);

/// The nonces of the raw transactions a node was given.
[[nodiscard]] std::vector<std::uint64_t> sentNonces(const testing::ScriptedNode& node);
/// The nonces of the distinct transactions a node was given, in the order it first saw each: what
/// the lane signed, however often it gave one again.
[[nodiscard]] std::vector<std::uint64_t> signedNonces(const testing::ScriptedNode& node);
/// The hash texts of the raw transactions a node was given.
[[nodiscard]] std::vector<std::string> sentHashes(const testing::ScriptedNode& node);

/// The sender of the development key on chain 56, with a log and a client of its own.
class DevSender {
 public:
  explicit DevSender(const std::string& name) : room_(name) {}
  /// A fresh client and sender for these endpoints, waiting through the clock; the earlier ones go away.
  void use(const std::vector<std::string>& urls, std::optional<HttpLimits> limits = std::nullopt,
           Clock& clock = systemClock());
  [[nodiscard]] Sender& sender() { return *sender_; }
  /// Loads the key (none: no key) into the sender; the wallet stays the last one loaded.
  void load(const std::optional<PrivKey>& key);
  /// The development key's wallet as the sender loaded it.
  [[nodiscard]] const WalletId& wallet() const { return *wallet_; }
  /// A request of the wallet's to the sender, with `patience` from when the lane takes it.
  Result<Receipt> send(const Address& to, const Bytes& data, std::uint64_t gasLimit,
                       std::chrono::milliseconds patience,
                       std::chrono::milliseconds receiptLimit = receiptWait);
  [[nodiscard]] RpcClient& rpc() { return *rpc_; }
  /// Whether some log line holds the text.
  [[nodiscard]] bool logged(std::string_view text) const;
  /// What the record file cairnrig-log.txt holds ("" when there is none).
  [[nodiscard]] std::string records() const;

 private:
  testing::TestRoom room_;
  std::unique_ptr<RpcClient> rpc_;
  std::unique_ptr<Sender> sender_;
  std::optional<WalletId> wallet_;
};

}  // namespace cairn
