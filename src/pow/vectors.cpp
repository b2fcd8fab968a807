/*
 * Turns the JSON reference vectors into typed values in two steps. readVectors checks the
 * document's shape and that msg and hit are hex, but keeps both as text; parseVector then converts
 * one entry to binary. One malformed entry refuses the whole document, so a caller gets the full
 * list or an error.
 */
#include "pow/vectors.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "pow/autolykos.hpp"

namespace cairn {

namespace {

// Generated at build time from vectors.json.
#include "pow/vectors_json.inc"

// Throws the library's own exception type so that readVectors handles it like a missing key. The
// range is tested at 64 bits because a narrowing get would wrap: 4294967296 would read as 0.
std::uint32_t u32(const nlohmann::json& j) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > UINT32_MAX)
    throw nlohmann::json::type_error::create(302, "not an unsigned 32-bit number", &j);
  return j.get<std::uint32_t>();
}

}  // namespace

std::string_view embeddedVectorFile() {
  return vectorsJson;
}

ParsedVector parseVector(const ReferenceVector& v) {
  ParsedVector out{};
  Bytes msg = parseHex(v.msg).value_or(Bytes{});
  std::copy_n(msg.begin(), std::min<size_t>(msg.size(), 32), out.msg.begin());

  // Decimal, keeping the low 64 bits as an unsigned 64-bit wrap does.
  for (char c : v.nonce)
    if (c >= '0' && c <= '9') out.nonce = out.nonce * 10 + static_cast<std::uint64_t>(c - '0');

  Bytes hit = parseHex(v.hit).value_or(Bytes{});
  // A hit over 32 bytes keeps its last 32; a shorter one is right-aligned, so 30 bytes land at
  // offsets 2 to 31.
  size_t take = std::min<size_t>(hit.size(), 32);
  std::copy(hit.end() - static_cast<std::ptrdiff_t>(take), hit.end(),
            out.hit.end() - static_cast<std::ptrdiff_t>(take));
  return out;
}

Result<std::vector<ReferenceVector>> readVectors(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, false);
  // The order matters: indexing a non-object with a key throws, and this line is outside the try
  // block.
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("vectors") || !doc["vectors"].is_array())
    return fail(zh::vectorsUnreadable, PowFailure::badVectors);
  std::vector<ReferenceVector> out;
  try {
    for (const auto& e : doc["vectors"]) {
      ReferenceVector v{e.at("label").get<std::string>(),
                        e.at("msg").get<std::string>(),
                        e.at("nonce").get<std::string>(),
                        u32(e.at("height")),
                        u32(e.at("n")),
                        e.at("hit").get<std::string>()};
      if (!parseHex(v.msg) || !parseHex(v.hit)) return fail(zh::vectorsUnreadable, PowFailure::badVectors);
      out.push_back(std::move(v));
    }
  } catch (const nlohmann::json::exception&) {
    return fail(zh::vectorsUnreadable, PowFailure::badVectors);
  }
  return out;
}

}  // namespace cairn
