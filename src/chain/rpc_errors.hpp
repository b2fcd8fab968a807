#pragma once
// What a JSON-RPC request can fail with: the client's own failures, the node's refusals read
// once from its error object, and the classifiers of failed calls built on them.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace cairn {

/// A request that got no answer to act on.
enum class RpcFailure {
  transport = 1,  ///< no answer: connection, time limit, proxy (the HTTP client's own text)
  badAnswer,      ///< an answer that is no JSON-RPC document, or whose result has the wrong shape
};
template <>
inline constexpr std::string_view kindDomain<RpcFailure> = "rpc";
inline constexpr auto rpcFailureNames = std::to_array<std::string_view>({"transport", "badAnswer"});
template <>
inline constexpr std::span<const std::string_view> kindNames<RpcFailure> = rpcFailureNames;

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
inline constexpr auto nodeRefusalNames = std::to_array<std::string_view>(
    {"revert", "alreadyKnown", "nonceTooLow", "underpriced", "insufficientFunds", "intrinsicGasTooLow",
     "nonceRefused", "unavailable", "other"});
template <>
inline constexpr std::span<const std::string_view> kindNames<NodeRefusal> = nodeRefusalNames;

/// The error object of a JSON-RPC answer. Its text form is what Error::text holds.
struct RpcError {
  std::int64_t code = 0;  ///< 3 is the execution-reverted code
  std::string message;
  nlohmann::json data;  ///< null when absent; for a revert, the revert data as "0x..." text
};

/// `message`, or `message`, a blank and `data` when data is present (a string without quotes).
[[nodiscard]] std::string rpcErrText(const RpcError& e);
/// What the node's message says (lowered; the data plays no part), tested in the enum's order:
/// the first kind whose words the message holds. The one place a node's text is searched.
[[nodiscard]] NodeRefusal classifyRefusal(const RpcError& e);
/// An Error that carries the node error object, of the kind classifyRefusal gives.
[[nodiscard]] Error rpcError(RpcError e);

/// True for a node's revert.
[[nodiscard]] bool isRevert(const Error& e);
/// True for every failure but a node's answer, and for a node's answer that says "try later".
[[nodiscard]] bool isTransient(const Error& e);
/// A node answer that no other endpoint would answer differently: a revert, a transaction
/// already known, a nonce refused, or funds that do not pay.
[[nodiscard]] bool isFinalAnswer(const Error& e);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::RpcFailure> : std::true_type {};
template <>
struct std::is_error_code_enum<cairn::NodeRefusal> : std::true_type {};
