#pragma once
// The API's JSON bodies: reading a request's first JSON value into a record, and writing
// replies that no browser can mistake for markup.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "base/result.hpp"

namespace cairn {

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
