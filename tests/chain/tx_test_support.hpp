#pragma once
// Helpers shared by the transaction tests: the development account, the
// independent decoder, and a scripted JSON-RPC node on loopback.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chain/chain.hpp"
#include "scripted_node.hpp"
#include "test_data.hpp"

namespace cairn {

/// The local chain's development account: its key and its checksum address.
[[nodiscard]] std::string devKeyHex();
[[nodiscard]] std::string devAddress();

/// Decodes raw transactions ("0x..." texts) with ethers; one JSON object per transaction.
[[nodiscard]] std::vector<nlohmann::json> decodeWithEthers(const std::vector<std::string>& raws);

/// The text in lower case (addresses as the chain reports them).
[[nodiscard]] std::string lower(std::string text);

/// Items of an RLP list of byte strings, decoded independently of the encoder
/// (enough for a legacy transaction).
[[nodiscard]] std::vector<Bytes> decodeFlatList(const Bytes& raw);

/// The nonce of a raw transaction given as "0x" and hexadecimal.
[[nodiscard]] std::uint64_t rawNonce(const std::string& rawHex);

/// The nonces of the raw transactions a node was given.
[[nodiscard]] std::vector<std::uint64_t> sentNonces(const testing::ScriptedNode& node);
/// The hash texts of the raw transactions a node was given.
[[nodiscard]] std::vector<std::string> sentHashes(const testing::ScriptedNode& node);

}  // namespace cairn
