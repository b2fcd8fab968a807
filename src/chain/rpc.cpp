// One JSON-RPC request, the fail-over walk over the endpoints, and the typed readers.

#include "chain/rpc.hpp"

#include <cctype>
#include <cstdint>
#include <future>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "base/hex.hpp"
#include "chain/rpc_errors.hpp"

namespace cairn {

namespace {

// Bodies nested deeper than this are refused before decoding: rendering a
// result is recursive, and no JSON-RPC answer comes near this depth.
constexpr int maxJsonDepth = 128;

// Bodies of more values than this are refused before decoding too. Decoded, a value costs far more
// than its text: on the build machine a body of maxAnswerBytes holding "[{},{},...]" took 220 MiB
// and 0.2 s to decode and render, one of this many values 22 MiB and 20 ms. The largest answer we
// ask for, a block head with its transaction hashes, holds a value per hash: 6,666 at 140 M gas a
// block, 60,000 in maxAnswerBytes.
constexpr std::size_t maxJsonValues = std::size_t{1} << 17;

/// Whether the text stays within both limits; every value but the first follows a comma or an
/// opening bracket, so counting those outside strings bounds the values.
bool shapeWithin(std::string_view text) {
  int depth = 0;
  std::size_t values = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxJsonDepth || ++values > maxJsonValues) return false;
    } else if (c == ',') {
      if (++values > maxJsonValues) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

/// The "error" member as a node error object; none when its members have the wrong types.
std::optional<RpcError> decodeRpcErr(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  RpcError e;
  if (auto it = j.find("code"); it != j.end() && !it->is_null()) {
    bool fitsSigned =
        it->is_number_integer() && (!it->is_number_unsigned() || it->get<std::uint64_t>() <= INT64_MAX);
    if (!fitsSigned) return std::nullopt;
    e.code = it->get<std::int64_t>();
  }
  if (auto it = j.find("message"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    e.message = it->get<std::string>();
  }
  if (auto it = j.find("data"); it != j.end()) e.data = *it;
  return e;
}

}  // namespace

RpcClient::RpcClient(RpcConfig config) : config_(std::move(config)), http_(config_.proxy, config_.limits) {}

Result<std::string> RpcClient::rpcOnce(const std::string& url, std::string_view method,
                                       const RpcParams& params, const std::stop_token& stop) {
  // nlohmann keeps object members sorted, which is the order id, jsonrpc, method, params.
  nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  auto reply = http_.postJson(url, request.dump(), stop);
  if (!reply) return std::unexpected(std::move(reply.error()));

  // The transfer has the request's time limit. What follows is bounded by the body's limits:
  // decoding, rendering the result and the readers' checks took under 0.1 s on the build machine
  // for the worst body within them (maxAnswerBytes of hashes), so a call ends within that of it.
  auto badBody = [&] { return fail(fmt::format(zh::nodeHttpStatus, reply->status), RpcFailure::badAnswer); };
  if (!shapeWithin(reply->body)) return badBody();
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return badBody();

  if (auto it = doc.find("error"); it != doc.end() && !it->is_null()) {
    auto e = decodeRpcErr(*it);
    // An error object that says nothing (no message, no data) is no answer to act on.
    if (!e || rpcErrText(*e).empty()) return badBody();
    return std::unexpected(rpcError(std::move(*e)));
  }
  auto result = doc.find("result");
  if (result == doc.end()) return std::string();
  return result->dump();
}

std::vector<Result<std::string>> RpcClient::rpcEach(std::string_view method, const RpcParams& params,
                                                    const std::stop_token& stop) {
  std::vector<std::future<Result<std::string>>> asked;
  asked.reserve(config_.endpoints.size());
  for (const std::string& url : config_.endpoints)
    asked.push_back(std::async(std::launch::async, [&, url] { return rpcOnce(url, method, params, stop); }));
  std::vector<Result<std::string>> answers;
  answers.reserve(asked.size());
  for (auto& answer : asked) answers.push_back(answer.get());
  return answers;
}

Result<std::string> RpcClient::rpc(std::string_view method, const RpcParams& params,
                                   const AnswerCheck& check) {
  std::size_t start;
  {
    MutexLock lock(rpcMu_);
    start = cursor_;
  }
  const auto count = config_.endpoints.size();
  Error last{std::string(zh::noNodeAvailable), RpcFailure::transport};
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = (start + i) % count;
    auto answer = rpcOnce(config_.endpoints[at], method, params);
    if (answer && check)
      if (auto judged = check(*answer); !judged) answer = fail(judged.error().text, RpcFailure::badAnswer);
    if (answer) {
      MutexLock lock(rpcMu_);
      cursor_ = at;
      return answer;
    }
    if (isFinalAnswer(answer.error())) return answer;
    last = std::move(answer.error());
  }
  return std::unexpected(std::move(last));
}

Result<std::string> RpcClient::rpcString(std::string_view method, const RpcParams& params) {
  std::string text;
  auto raw = rpc(method, params, [&](const std::string& answer) -> Status {
    try {
      text = nlohmann::json::parse(answer).get<std::string>();
      return {};
    } catch (const nlohmann::json::exception& e) {
      return fail(e.what(), RpcFailure::badAnswer);
    }
  });
  if (!raw) return std::unexpected(raw.error());
  return text;
}

Result<mpz_class> RpcClient::rpcBig(std::string_view method, const RpcParams& params,
                                    const QuantityCheck& check) {
  mpz_class value;
  auto raw = rpc(method, params, [&](const std::string& answer) -> Status {
    auto doc = nlohmann::json::parse(answer, nullptr, false);
    if (!doc.is_string()) return fail(zh::nodeNumberNotHex, RpcFailure::badAnswer);
    const auto& text = doc.get_ref<const std::string&>();
    auto v = parseHexQuantity(text);
    if (!v) return fail(zh::nodeNumberNotHex, RpcFailure::badAnswer);
    // Every quantity of the chain fits in 256 bits; a wider one is not a number to act on.
    if (mpz_sizeinbase(v->get_mpz_t(), 2) > 256) return fail(zh::nodeNumberTooWide, RpcFailure::badAnswer);
    if (check)
      if (auto judged = check(text, *v); !judged) return judged;
    value = std::move(*v);
    return {};
  });
  if (!raw) return std::unexpected(raw.error());
  return value;
}

Result<std::optional<nlohmann::json>> RpcClient::rpcFind(std::string_view method, const RpcParams& params) {
  std::optional<nlohmann::json> found;
  auto raw = rpc(method, params, [&](const std::string& answer) -> Status {
    auto doc = nlohmann::json::parse(answer, nullptr, false);
    if (doc.is_null()) return {};
    if (!doc.is_object()) return fail(zh::nodeResultNotObject, RpcFailure::badAnswer);
    found = std::move(doc);
    return {};
  });
  if (!raw) return std::unexpected(raw.error());
  return found;
}

}  // namespace cairn
