#pragma once
// The API's JSON bodies: reading a request's first JSON value into a record, and writing
// replies that no browser can mistake for markup.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "app/settings.hpp"
#include "base/result.hpp"

namespace cairn {

/// Why a request's body was not read into its record.
enum class RequestFailure {
  tooLarge = 1,  ///< above the body limit
  notJson,       ///< its first value is no JSON
  notObject,     ///< a value other than an object or null
  keyNotText,    ///< the key member is not a string
  badSettings,   ///< a settings member of the wrong type
  badCard,       ///< a card switch member of the wrong type
};
template <>
inline constexpr std::string_view kindDomain<RequestFailure> = "request";
inline constexpr auto requestFailureNames = std::to_array<std::string_view>(
    {"tooLarge", "notJson", "notObject", "keyNotText", "badSettings", "badCard"});
template <>
inline constexpr std::span<const std::string_view> kindNames<RequestFailure> = requestFailureNames;

/// The body of "/api/key".
struct KeyBody {
  std::string key;
};

/// Decodes the first JSON value of a body of at most 65,536 bytes into the record. Member names
/// match without regard to case; unknown members are ignored, missing ones keep their value.
/// Fails for a larger body, malformed JSON or a value of the wrong type.
[[nodiscard]] Status readJSON(std::string_view body, KeyBody& out);
[[nodiscard]] Status readJSON(std::string_view body, Settings& out);

/// The body of "/api/card": the card by its identity, and whether it mines.
struct CardBody {
  std::string card;
  std::optional<bool> on;
};
[[nodiscard]] Status readJSON(std::string_view body, CardBody& out);

/// The value as JSON text followed by a line feed, members in alphabetical order, with <, > and &
/// inside strings written as \u003c, \u003e and \u0026 (a reply can never be read as markup).
[[nodiscard]] std::string jsonText(const nlohmann::json& value);

}  // namespace cairn

template <>
struct std::is_error_code_enum<cairn::RequestFailure> : std::true_type {};
