#include "app/settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

// Only whole numbers that fit 64 bits decode into an integer field.
bool decodeInt(const nlohmann::ordered_json& v, std::int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return false;
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool decodeBool(const nlohmann::ordered_json& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool decodeFloat(const nlohmann::ordered_json& v, double& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

std::string shortestFloat(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

std::optional<Settings> decodeSettings(std::string_view json) {
  auto doc = nlohmann::ordered_json::parse(json, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  Settings s = nothingGiven;
  if (doc.is_null()) return s;
  if (!doc.is_object()) return std::nullopt;
  for (const auto& [key, value] : doc.items()) {
    bool ok = true;
    if (equalsIgnoreCase(key, "proofsPerEpoch"))
      ok = decodeInt(value, s.proofsPerEpoch);
    else if (equalsIgnoreCase(key, "duty"))
      ok = decodeInt(value, s.duty);
    else if (equalsIgnoreCase(key, "autoClaim"))
      ok = decodeBool(value, s.autoClaim);
    else if (equalsIgnoreCase(key, "claimEveryHours"))
      ok = decodeFloat(value, s.claimEveryH);
    else if (equalsIgnoreCase(key, "tempLimitC"))
      ok = decodeInt(value, s.tempLimitC);
    else if (equalsIgnoreCase(key, "maxGasPriceGwei"))
      ok = decodeFloat(value, s.maxGasPriceGwei);
    if (!ok) return std::nullopt;
  }
  return s;
}

std::string encodeSettings(const Settings& s) {
  return "{\n  \"proofsPerEpoch\": " + std::to_string(s.proofsPerEpoch) +
         ",\n  \"duty\": " + std::to_string(s.duty) +
         ",\n  \"autoClaim\": " + (s.autoClaim ? "true" : "false") +
         ",\n  \"claimEveryHours\": " + shortestFloat(s.claimEveryH) +
         (s.tempLimitC != tempLimitOff ? ",\n  \"tempLimitC\": " + std::to_string(s.tempLimitC) : "") +
         (s.maxGasPriceGwei != maxGasPriceDefaultGwei
              ? ",\n  \"maxGasPriceGwei\": " + shortestFloat(s.maxGasPriceGwei)
              : "") +
         "\n}";
}

mpz_class maxGasPriceWei(const Settings& s) {
  // Inside the range the product stays below 2^53, where a double holds every whole number.
  return mpz_class(std::round(s.maxGasPriceGwei * 1e9));
}

void SettingsStore::loadSettings() {
  auto text = platform::readFile(path_);
  if (!text) return;
  auto s = decodeSettings(*text);
  if (!s) return;
  applySettings(s->proofsPerEpoch, s->duty, s->autoClaim, s->claimEveryH);
  applyTempLimit(s->tempLimitC);
  applyMaxGasPrice(s->maxGasPriceGwei);
}

void SettingsStore::applySettings(std::int64_t proofsPerEpoch, std::int64_t duty, bool autoClaim,
                                  double claimEveryH) {
  MutexLock lock(mu_);
  if (proofsPerEpoch >= 1 && proofsPerEpoch <= 20) settings_.proofsPerEpoch = proofsPerEpoch;
  if (duty >= 10 && duty <= 100) settings_.duty = duty;
  settings_.autoClaim = autoClaim;
  if (claimEveryH >= 1 && claimEveryH <= 168) settings_.claimEveryH = claimEveryH;  // NaN fails both tests
}

void SettingsStore::applyTempLimit(std::int64_t celsius) {
  MutexLock lock(mu_);
  if (celsius == tempLimitOff || (celsius >= tempLimitMin && celsius <= tempLimitMax))
    settings_.tempLimitC = celsius;
}

void SettingsStore::applyMaxGasPrice(double gwei) {
  MutexLock lock(mu_);
  // NaN fails both tests.
  if (gwei >= maxGasPriceMinGwei && gwei <= maxGasPriceMaxGwei) settings_.maxGasPriceGwei = gwei;
}

void SettingsStore::saveSettings() {
  // The values are read once the file is ours: of two saves at once, the later writes what both
  // requests left, and neither can see the other's half-written file.
  MutexLock writing(saveMu_);
  if (auto replaced = platform::replaceFile(path_, encodeSettings(settings()), 0644); !replaced)
    log_.logf(zh::fileWriteFailed, path_, replaced.error().reason);
}

Settings SettingsStore::settings() const {
  MutexLock lock(mu_);
  return settings_;
}

}  // namespace cairn
