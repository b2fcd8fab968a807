#include "app/settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

using Json = nlohmann::ordered_json;

// Only whole numbers that fit 64 bits decode into an integer field.
bool decodeValue(const Json& v, std::int64_t& out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
  out = v.get<std::int64_t>();
  return true;
}

bool decodeValue(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool decodeValue(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

// A listen address is written as text; one that does not read as an address has the wrong type,
// as a word in place of a number has.
bool decodeValue(const Json& v, ListenAddress& out) {
  if (!v.is_string()) return false;
  auto address = parseListenAddress(v.get<std::string>());
  if (!address) return false;
  out = *address;
  return true;
}

std::string shortestFloat(double v) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double: 6
  // gives "6", 1.5 gives "1.5". The 64 bytes are ample for 1 to 168.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string valueText(std::int64_t v) {
  return std::to_string(v);
}
std::string valueText(bool v) {
  return v ? "true" : "false";
}
std::string valueText(double v) {
  return shortestFloat(v);
}
std::string valueText(const ListenAddress& v) {
  return Json(v.text()).dump();
}

/// A whole decimal number of at most `maxDigits` digits, no sign; none otherwise.
std::optional<unsigned> decimalPart(std::string_view digits, std::size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

bool inRange(const SettingRow& row, double v) {
  // NaN fails every test.
  return (v >= row.min && v <= row.max) || (row.alsoValid && v == *row.alsoValid);
}

/// What a settings text gave: the record, and per row whether the text held a value for it and
/// whether that value had the wrong type (then the record keeps nothingGiven's).
struct Decoded {
  Settings record = nothingGiven;
  std::array<bool, settingRows.size()> given{};
  std::array<bool, settingRows.size()> wrongType{};
  bool anyWrongType = false;  ///< of any value, also one a later key of the same name replaced
};

/// None when the text is no JSON object (JSON null decodes as an empty one).
std::optional<Decoded> decode(std::string_view json) {
  auto doc = Json::parse(json, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  Decoded out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return std::nullopt;
  for (const auto& [key, value] : doc.items()) {
    for (std::size_t i = 0; i < settingRows.size(); ++i) {
      const SettingRow& row = settingRows[i];
      if (!equalsIgnoreCase(key, row.member) || value.is_null()) continue;
      std::visit(
          [&](auto member) {
            auto v = out.record.*member;
            if (decodeValue(value, v)) {
              out.record.*member = v;
              out.given[i] = true;
              out.wrongType[i] = false;
            } else {
              out.record.*member = nothingGiven.*member;
              out.given[i] = false;
              out.wrongType[i] = true;
              out.anyWrongType = true;
            }
          },
          row.field);
    }
  }
  return out;
}

}  // namespace

std::string ListenAddress::host() const {
  return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

std::string ListenAddress::text() const {
  return on() ? fmt::format("{}:{}", host(), port) : std::string();
}

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
  if (text.empty()) return ListenAddress{};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ListenAddress out;
  std::string_view rest = text.substr(0, colon);
  for (std::size_t i = 0; i < out.ip.size(); ++i) {
    const std::size_t dot = i + 1 < out.ip.size() ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto octet = decimalPart(rest.substr(0, dot), 3);
    if (!octet || *octet > 255) return std::nullopt;
    out.ip[i] = static_cast<std::uint8_t>(*octet);
    rest.remove_prefix(std::min(dot + 1, rest.size()));
  }
  const auto port = decimalPart(text.substr(colon + 1), 5);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(*port);
  return out;
}

void to_json(nlohmann::json& out, const ListenAddress& address) {
  out = address.text();
}

bool settingValid(const SettingRow& row, const Settings& s) {
  return std::visit(
      [&](auto member) {
        const auto v = s.*member;
        if constexpr (std::is_same_v<decltype(v), const bool>) {
          return true;
        } else if constexpr (std::is_same_v<decltype(v), const ListenAddress>) {
          return v != listenNotGiven;
        } else {
          return inRange(row, static_cast<double>(v));
        }
      },
      row.field);
}

std::string settingText(const SettingRow& row, const Settings& s) {
  return std::visit([&](auto member) { return valueText(s.*member); }, row.field);
}

std::optional<Settings> decodeSettings(std::string_view json) {
  auto decoded = decode(json);
  if (!decoded || decoded->anyWrongType) return std::nullopt;
  return decoded->record;
}

std::string encodeSettings(const Settings& s) {
  const Settings defaults;
  std::string out = "{";
  for (const SettingRow& row : settingRows) {
    if (row.writtenWhenChanged && settingText(row, s) == settingText(row, defaults)) continue;
    out += out.size() == 1 ? "\n  \"" : ",\n  \"";
    out += row.member;
    out += "\": ";
    out += settingText(row, s);
  }
  return out + "\n}";
}

mpz_class maxGasPriceWei(const Settings& s) {
  // Inside the range the product stays below 2^53, where a double holds every whole number.
  return mpz_class(std::round(s.maxGasPriceGwei * 1e9));
}

void SettingsStore::loadSettings() {
  auto text = platform::readFile(path_);
  if (!text) return;
  auto decoded = decode(*text);
  if (!decoded) return;
  // Each member that cannot be taken keeps its default alone: one mistyped line of a hand-edited
  // file must not undo the rest.
  const Settings defaults = settings();
  Settings record = decoded->record;
  for (std::size_t i = 0; i < settingRows.size(); ++i) {
    const SettingRow& row = settingRows[i];
    if (!decoded->wrongType[i] && !(decoded->given[i] && !settingValid(row, record))) continue;
    std::visit([&](auto member) { record.*member = defaults.*member; }, row.field);
    log_.logf(zh::settingFellBack, row.member, settingText(row, defaults));
  }
  apply(record);
}

void SettingsStore::apply(const Settings& record) {
  MutexLock lock(mu_);
  Settings next = settings_;
  for (const SettingRow& row : settingRows)
    if (settingValid(row, record)) std::visit([&](auto member) { next.*member = record.*member; }, row.field);
  settings_ = next;
}

void SettingsStore::saveSettings() {
  // The values are read once the file is ours: of two saves at once, the later writes what both
  // requests left, and neither can see the other's half-written file.
  MutexLock writing(saveMu_);
  // settings() holds mu_ only while copying, so readers do not wait for the disk.
  if (auto replaced = platform::replaceFile(path_, encodeSettings(settings()), 0644); !replaced)
    log_.logf(zh::fileWriteFailed, path_, replaced.error().reason);
}

Settings SettingsStore::settings() const {
  MutexLock lock(mu_);
  return settings_;
}

}  // namespace cairn
