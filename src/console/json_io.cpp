// The API's JSON bodies: reading a request's first JSON value into a record, and writing
// replies that no browser can mistake for markup.

#include "console/json_io.hpp"

#include <sodium.h>

#include <span>
#include <spanstream>

#include "app/messages_zh.hpp"
#include "base/text.hpp"
#include "console/guard.hpp"

namespace cairn {

namespace {

/// The first JSON value of the body; trailing bytes after it are not looked at. The body is read
/// in place, so the caller's buffer stays the only whole copy of it.
Result<nlohmann::ordered_json> firstValue(std::string_view body) {
  if (body.size() > consoleBodyLimit) return fail(zh::requestTooLarge, RequestFailure::tooLarge);
  std::ispanstream in{std::span<const char>(body.data(), body.size())};
  nlohmann::ordered_json value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what(), RequestFailure::notJson);
  }
  return value;
}

/// Overwrites every text inside a parsed value with zeros. The parser's own working buffers are
/// freed without it: the library offers no way to reach them.
void wipeTexts(nlohmann::ordered_json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    sodium_memzero(text.data(), text.size());
    return;
  }
  if (value.is_structured())
    for (auto& inner : value) wipeTexts(inner);
}

Status readKey(nlohmann::ordered_json& value, KeyBody& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail(zh::notJsonObject, RequestFailure::notObject);
  // The record has one member, so a case-insensitive match is the only kind; of several
  // spellings in one body the last one wins, as each overwrites the member.
  for (auto& [name, member] : value.items()) {
    if (!equalsIgnoreCase(name, "key") || member.is_null()) continue;
    if (!member.is_string()) return fail(zh::keyNotText, RequestFailure::keyNotText);
    if (!out.key.empty()) sodium_memzero(out.key.data(), out.key.size());
    out.key = member.get<std::string>();
  }
  return {};
}

}  // namespace

Status readJSON(std::string_view body, KeyBody& out) {
  auto value = firstValue(body);
  if (!value) return std::unexpected(value.error());
  // The value may hold the pasted key, or a key under a misspelt name.
  auto read = readKey(*value, out);
  wipeTexts(*value);
  return read;
}

Status readJSON(std::string_view body, Settings& out) {
  auto value = firstValue(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return {};
  // The settings decoder starts from nothingGiven: exactly the fresh record the route wants.
  auto decoded = decodeSettings(value->dump());
  if (!decoded) return fail(zh::settingsInvalid, RequestFailure::badSettings);
  out = *decoded;
  return {};
}

Status readJSON(std::string_view body, CardBody& out) {
  auto value = firstValue(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return {};
  if (!value->is_object()) return fail(zh::notJsonObject, RequestFailure::notObject);
  for (const auto& [name, member] : value->items()) {
    if (member.is_null()) continue;
    if (equalsIgnoreCase(name, "card")) {
      if (!member.is_string()) return fail(zh::badRequest, RequestFailure::badCard);
      out.card = member.get<std::string>();
    } else if (equalsIgnoreCase(name, "on")) {
      if (!member.is_boolean()) return fail(zh::badRequest, RequestFailure::badCard);
      out.on = member.get<bool>();
    }
  }
  return {};
}

std::string jsonText(const nlohmann::json& value) {
  // Invalid UTF-8 cannot reach here through the log (lines are cut at character boundaries);
  // should any other text carry it, a replacement character beats an exception.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 1);
  // Outside strings JSON text never holds these three characters, so every one is inside a string.
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  out += '\n';
  return out;
}

}  // namespace cairn
