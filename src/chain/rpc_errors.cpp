// The node error object, its text form, the one reading of a node's message, and the
// classifiers of failed calls built on it.

#include "chain/rpc_errors.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/text.hpp"

namespace cairn {

namespace {

bool holdsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::ranges::any_of(parts, [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

}  // namespace

std::string rpcErrText(const RpcError& e) {
  if (e.data.is_null()) return e.message;
  return e.message + " " + (e.data.is_string() ? e.data.get<std::string>() : e.data.dump());
}

NodeRefusal classifyRefusal(const RpcError& e) {
  const std::string m = lowerAscii(e.message);
  // The code alone is enough, whatever the wording. A match here also wins over every later test,
  // so "execution reverted: insufficient balance" is a revert and not insufficientFunds.
  if (e.code == 3 || holdsAny(m, {"revert"})) return NodeRefusal::revert;
  if (holdsAny(m, {"already known", "already imported", "known transaction"}))
    return NodeRefusal::alreadyKnown;
  if (holdsAny(m, {"nonce too low"})) return NodeRefusal::nonceTooLow;
  if (holdsAny(m, {"replacement transaction underpriced"})) return NodeRefusal::underpriced;
  if (holdsAny(m, {"insufficient"})) return NodeRefusal::insufficientFunds;
  if (holdsAny(m, {"intrinsic gas"})) return NodeRefusal::intrinsicGasTooLow;
  // This must stay behind the "nonce too low" test, whose text also holds "nonce"; "nonce too
  // high" ends up here.
  if (holdsAny(m, {"nonce"})) return NodeRefusal::nonceRefused;
  if (holdsAny(m, {"timeout", "timed out", "connection", "temporarily", "unavailable", "rate limit",
                   "too many", "429", "502", "503", "504", "limit exceeded", "busy", "try again",
                   "missing trie node", "header not found"}))
    return NodeRefusal::unavailable;
  return NodeRefusal::other;
}

Error rpcError(RpcError e) {
  // Text and kind are read out before `e` is moved into the shared object.
  std::string text = rpcErrText(e);
  const NodeRefusal kind = classifyRefusal(e);
  return Error{std::move(text), kind, std::make_shared<const RpcError>(std::move(e))};
}

bool isRevert(const Error& e) {
  return e.kind == NodeRefusal::revert;
}

bool isTransient(const Error& e) {
  // A client failure such as transport or badAnswer has a kind outside NodeRefusal and so counts
  // as transient; insufficientFunds does not.
  return !kindOf<NodeRefusal>(e.kind) || e.kind == NodeRefusal::unavailable;
}

bool isFinalAnswer(const Error& e) {
  using enum NodeRefusal;
  // The kinds underpriced, intrinsicGasTooLow, unavailable and other are left out, so
  // RpcClient::rpc asks the next endpoint after them; a kind added here ends that walk at its
  // first such answer.
  return kindOf<NodeRefusal>(e.kind) &&
         std::ranges::any_of(std::array{revert, alreadyKnown, nonceTooLow, nonceRefused, insufficientFunds},
                             [&](NodeRefusal k) { return e.kind == k; });
}

}  // namespace cairn
