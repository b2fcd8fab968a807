// soak_driver [--minutes N] [--out DIR] [--seed S] [--port P] [--difficulty D]
// Two rigs on one wallet under faults on a local chain, then the chain checker's verdict; see
// soak.hpp. Its exit status is the checker's: 0 when every check held.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "soak.hpp"

namespace {

constexpr const char* usage =
    "usage: soak_driver [--minutes N] [--out DIR] [--seed S] [--port P] [--difficulty D]\n"
    "  --minutes N     the whole run, at least one round of every fault (default 60)\n"
    "  --out DIR       the rigs' folders, run.json and the report (default soak-run)\n"
    "  --seed S        the faults' order and moments; printed, so a run can be repeated\n"
    "  --port P        the local chain's port (default 18900)\n"
    "  --difficulty D  each rig's fixed difficulty (default 20000000: a proof every few seconds\n"
    "                  per PoCL processor device)\n";

bool isNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  cairn::soak::SoakOptions o;
  o.out = "soak-run";
  o.difficulty = "20000000";
  o.program = CAIRN_PROGRAM;
  o.checker = CAIRN_SOAK_CHECKER;
  o.seed = std::random_device{}();
  // Every option is a name and its value.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (name == "--out" && !value.empty()) {
      o.out = value;
    } else if (name == "--minutes" && isNumber(value)) {
      o.minutes = std::stoi(value);
    } else if (name == "--seed" && isNumber(value)) {
      o.seed = std::stoull(value);
    } else if (name == "--port" && isNumber(value)) {
      o.port = std::stoi(value);
    } else if (name == "--difficulty" && isNumber(value)) {
      o.difficulty = value;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (!cairn::platform::initCryptoLibraries()) {
    std::fputs("soak: libsodium could not start\n", stderr);
    return 2;
  }
  return cairn::soak::runSoak(o);
}
