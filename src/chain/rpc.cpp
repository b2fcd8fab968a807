// One JSON-RPC request, the fail-over walk over the endpoints, and the typed readers.

#include <cctype>
#include <cstdint>
#include <mutex>

#include "app/state.hpp"
#include "chain/chain.hpp"
#include "chain/http_client.hpp"
#include "chain/rpc_internal.hpp"
#include "app/format.hpp"

namespace cairn {

namespace {

std::mutex rpcMu;    // guards rpcCursor only; never held during a request
long rpcCursor = 0;  // endpoint that answered the last successful call

// Bodies nested deeper than this are refused before decoding: rendering a
// result is recursive, and no JSON-RPC answer comes near this depth.
constexpr int maxJsonDepth = 128;

bool nestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

/// The "error" member as a node error object; none when its members have the wrong types.
std::optional<rpcErr> decodeRpcErr(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  rpcErr e;
  if (auto it = j.find("code"); it != j.end() && !it->is_null()) {
    if (it->is_number_integer() && !it->is_number_unsigned()) e.Code = it->get<std::int64_t>();
    else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= INT64_MAX) e.Code = it->get<std::int64_t>();
    else return std::nullopt;
  }
  if (auto it = j.find("message"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    e.Message = it->get<std::string>();
  }
  if (auto it = j.find("data"); it != j.end()) e.Data = *it;
  return e;
}

}  // namespace

void resetRpcCursor() {
  std::lock_guard lock(rpcMu);
  rpcCursor = 0;
}

Result<std::string> rpcOnce(const std::string& url, std::string_view method, const RpcParams& params) {
  // nlohmann keeps object members sorted, which is the order id, jsonrpc, method, params.
  nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  auto reply = httpPostJson(url, request.dump());
  if (!reply) return std::unexpected(reply.error());

  auto badBody = [&] { return fail(format("节点返回异常 (HTTP %d)", reply->status)); };
  if (!nestingWithin(reply->body, maxJsonDepth)) return badBody();
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return badBody();

  if (auto it = doc.find("error"); it != doc.end() && !it->is_null()) {
    auto e = decodeRpcErr(*it);
    if (!e) return badBody();
    return std::unexpected(rpcError(std::move(*e)));
  }
  auto result = doc.find("result");
  if (result == doc.end()) return std::string();
  return result->dump();
}

Result<std::string> rpc(std::string_view method, const RpcParams& params) {
  long start;
  {
    std::lock_guard lock(rpcMu);
    start = rpcCursor;
  }
  const auto count = static_cast<long>(rpcEndpoints.size());
  Error last{"没有可用的节点"};
  for (long i = 0; i < count; ++i) {
    long at = (start + i) % count;
    auto answer = rpcOnce(rpcEndpoints[static_cast<std::size_t>(at)], method, params);
    if (answer) {
      std::lock_guard lock(rpcMu);
      rpcCursor = at;
      return answer;
    }
    if (isFinalAnswer(answer.error())) return answer;
    last = std::move(answer.error());
  }
  return std::unexpected(std::move(last));
}

Result<std::string> rpcString(std::string_view method, const RpcParams& params) {
  auto raw = rpc(method, params);
  if (!raw) return raw;
  try {
    auto value = nlohmann::json::parse(*raw);
    if (value.is_null()) return std::string();
    return value.get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<mpz_class> rpcBig(std::string_view method, const RpcParams& params) {
  auto text = rpcString(method, params);
  if (!text) return std::unexpected(text.error());
  mpz_class v = hexBig(*text);
  // Every quantity of the chain fits in 256 bits; a wider one is not a number to act on.
  if (mpz_sizeinbase(v.get_mpz_t(), 2) > 256) return fail("节点返回的数值超过 256 位");
  return v;
}

mpz_class hexBig(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.empty()) return 0;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
  return mpz_class(std::string(text), 16);
}

}  // namespace cairn
