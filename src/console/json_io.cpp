// The API's JSON bodies: reading a request's first JSON value into a record, and writing
// replies that no browser can mistake for markup.

#include <sstream>

#include "app/text.hpp"
#include "console/console.hpp"

namespace cairn {

namespace {

/// The first JSON value of the body; trailing bytes after it are not looked at.
Result<nlohmann::ordered_json> firstValue(std::string_view body) {
  if (body.size() > consoleBodyLimit) return fail("请求太大");
  std::istringstream in{std::string(body)};
  nlohmann::ordered_json value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return value;
}

}  // namespace

Status readJSON(std::string_view body, KeyBody& out) {
  auto value = firstValue(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return {};
  if (!value->is_object()) return fail("不是 JSON 对象");
  // The record has one member, so a case-insensitive match is the only kind; of several
  // spellings in one body the last one wins, as each overwrites the member.
  for (const auto& [name, member] : value->items()) {
    if (!equalsIgnoreCase(name, "key") || member.is_null()) continue;
    if (!member.is_string()) return fail("key 不是文本");
    out.key = member.get<std::string>();
  }
  return {};
}

Status readJSON(std::string_view body, Settings& out) {
  auto value = firstValue(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return {};
  // The settings decoder starts every member at zero: exactly the fresh record the route wants.
  auto decoded = decodeSettings(value->dump());
  if (!decoded) return fail("设置格式不对");
  out = *decoded;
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
