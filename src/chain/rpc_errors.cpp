// The node error object, its text form, and the classifiers of failed calls.

#include <algorithm>
#include <array>
#include <cctype>

#include "app/text.hpp"
#include "chain/chain.hpp"
#include "chain/rpc_internal.hpp"

namespace cairn {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::ranges::any_of(parts, [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

std::string rpcErrText(const rpcErr& e) {
  if (e.data.is_null()) return e.message;
  return e.message + " " + (e.data.is_string() ? e.data.get<std::string>() : e.data.dump());
}

Error rpcError(rpcErr e) {
  std::string text = rpcErrText(e);
  return Error{std::move(text), ErrKind::plain, std::make_shared<const rpcErr>(std::move(e))};
}

bool isRevert(const Error& e) {
  return e.rpc && (e.rpc->code == 3 || lowerAscii(e.rpc->message).find("revert") != std::string::npos);
}

bool isTransient(const Error& e) {
  if (!e.rpc) return true;
  return containsAny(
      lowerAscii(e.rpc->message),
      {"timeout", "timed out", "connection", "temporarily", "unavailable", "rate limit", "too many", "429",
       "502", "503", "504", "limit exceeded", "busy", "try again", "missing trie node", "header not found"});
}

bool isFinalAnswer(const Error& e) {
  return isRevert(e) ||
         (e.rpc && containsAny(lowerAscii(e.rpc->message), {"insufficient", "nonce", "already known"}));
}

}  // namespace cairn
