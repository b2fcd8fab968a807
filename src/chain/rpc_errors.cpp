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
  if (e.Data.is_null()) return e.Message;
  return e.Message + " " + (e.Data.is_string() ? e.Data.get<std::string>() : e.Data.dump());
}

Error rpcError(rpcErr e) {
  std::string text = rpcErrText(e);
  return Error{std::move(text), ErrKind::plain, std::make_shared<const rpcErr>(std::move(e))};
}

bool isRevert(const Error& e) {
  return e.rpc && (e.rpc->Code == 3 || lowerAscii(e.rpc->Message).find("revert") != std::string::npos);
}

bool isTransient(const Error& e) {
  if (!e.rpc) return true;
  return containsAny(
      lowerAscii(e.rpc->Message),
      {"timeout", "timed out", "connection", "temporarily", "unavailable", "rate limit", "too many", "429",
       "502", "503", "504", "limit exceeded", "busy", "try again", "missing trie node", "header not found"});
}

bool isFinalAnswer(const Error& e) {
  return isRevert(e) ||
         (e.rpc && containsAny(lowerAscii(e.rpc->Message), {"insufficient", "nonce", "already known"}));
}

}  // namespace cairn
