/*
 * Reads back the files a killed rig leaves in its folder and reports what no longer holds. The two
 * private checks each return a sentence naming the first thing wrong, or an empty string when
 * nothing is. checkFiles gathers those sentences, then splits the log at its newlines and passes
 * each line to wholeRecord.
 */
#include "file_checks.hpp"

#include <nlohmann/json.hpp>
#include <regex>

#include "app/settings.hpp"
#include "chain/keys.hpp"
#include "platform/platform.hpp"

namespace cairn::soak {

namespace {

using nlohmann::json;

std::string keysProblem(const Rig& rig, const Address& wallet) {
  auto sealed = platform::readFile(rig.file("keys.dat"));
  if (!sealed) return "keys.dat cannot be read";
  auto plain = platform::unprotect(*sealed);
  if (!plain) return "keys.dat does not open: " + plain.error();
  // The unsealed bytes are viewed as text, with their length given explicitly, because the parser
  // takes the key in text form.
  auto key = parsePrivKey({reinterpret_cast<const char*>(plain->data()), plain->size()});
  if (!key) return "keys.dat holds no key";
  if (privToAddr(*key) != wallet) return "keys.dat holds another wallet's key";
  return {};
}

std::string configProblem(const Rig& rig, const RigSettings& want) {
  auto text = platform::readFile(rig.file("config.json"));
  if (!text) return "config.json cannot be read";
  auto s = decodeSettings(*text);
  if (!s) return "config.json does not decode";
  // Only these four settings are compared; a difference in any other goes unreported.
  if (s->proofsPerEpoch != want.proofsPerEpoch || s->duty != want.duty || s->autoClaim != want.autoClaim ||
      s->claimEveryH != want.claimEveryHours)
    return "config.json holds other settings: " + encodeSettings(*s);
  return {};
}

}  // namespace

bool wholeRecord(const std::string& line) {
  // Static, so the pattern is compiled once and not for each line of a long log.
  static const std::regex record(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) )"
      R"((submit epoch=\d+ nonce=\d+ diff=\d+ tx=0x[0-9a-f]{64} status=\d+ gas=\d+)"
      R"(|submit-error epoch=\d+ nonce=\d+ diff=\d+ err=.+)"
      R"(|claim epochs=\[[0-9 ]*\] tx=0x[0-9a-f]{64} status=\d+ gas=\d+)"
      R"(|withdraw amount=\d+ tx=0x[0-9a-f]{64} status=\d+ gas=\d+)"
      R"(|openEpoch epoch=\d+ tx=0x[0-9a-f]{64} gas=\d+)"
      R"(|reorg tx=0x[0-9a-f]{64} nonce=\d+ block=\d+))");
  return std::regex_match(line, record);
}

json checkFiles(const Rig& rig, const Address& wallet, const RigSettings& settings) {
  json problems = json::array();
  const std::string keys = keysProblem(rig, wallet);
  if (!keys.empty()) problems.push_back(keys);
  const std::string config = configProblem(rig, settings);
  if (!config.empty()) problems.push_back(config);

  bool whole = true;
  std::size_t records = 0;
  if (auto text = platform::readFile(rig.file("cairnrig-log.txt"))) {
    // A cut can leave a line that still matches: "gas=21" from "gas=21000" is a valid field. Only
    // the missing newline shows it.
    if (!text->empty() && text->back() != '\n') {
      whole = false;
      problems.push_back("cairnrig-log.txt ends inside a line");
    }
    std::size_t from = 0;
    for (std::size_t end = text->find('\n'); end != std::string::npos; end = text->find('\n', from)) {
      std::string line = text->substr(from, end - from);
      from = end + 1;
      // Counted before the check, so the number reported below starts at 1; a tail without a
      // newline is not counted.
      ++records;
      if (!wholeRecord(line)) {
        whole = false;
        problems.push_back("cairnrig-log.txt line " + std::to_string(records) + ": " + line);
      }
    }
  }
  return {{"keysDecode", keys.empty()},
          {"configDecode", config.empty()},
          {"logWhole", whole},
          {"records", records},
          {"problems", problems}};
}

}  // namespace cairn::soak
