// Writes the reference vector file (src/pow/vectors.json) to standard output.
// Every hit is computed by the processor reference; vector 1 carries the
// message of the Ergo main-network vector at height 614,400, whose published
// hit the tests compare with.
//   build/src/pow/cairn-make-vectors > src/pow/vectors.json

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "base/hex.hpp"
#include "base/keccak.hpp"
#include "pow/autolykos.hpp"
#include "pow/vectors.hpp"

using namespace cairn;

namespace {

struct Input {
  const char* label;
  std::string msg;  // hex without 0x; empty: derived from the label
  const char* nonce;
  std::uint32_t height;
  std::uint32_t n;
};

std::string labelMsg(const char* label) {
  std::string text = std::string("cairn reference vector ") + label;
  return toHex(keccak({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

void writeVectors() {
  const Input inputs[] = {
      {"ergo-mainnet-614400", "548c3e602a8f36f8f2738f5f643b02425038044d98543a51cabaa9785e7e864f", "12549",
       614400, 70464240},
      {"min-table-2^16", "", "0", 0, 65536},
      {"prime-table", "", "1", 1, 1000003},
      {"height-0-nonce-max", "", "18446744073709551615", 0, 1048576},
      {"height-int31-max", "", "81985529216486895", 2147483647, 1048576},
      {"msg-all-zero", std::string(64, '0'), "42", 7, 1048583},
      {"msg-all-ff", std::string(64, 'f'), "43", 7, 1048583},
      {"devnet-table-a", "", "123456789", 3, 67108864},
      {"devnet-table-b", "", "987654321", 3, 67108864},
      {"high-nonce-bit", "", "9223372036854775808", 99, 16777216},
  };

  ElemBuf buf;
  auto vectors = nlohmann::ordered_json::array();
  for (const auto& in : inputs) {
    ReferenceVector v{
        in.label, "0x" + (in.msg.empty() ? labelMsg(in.label) : in.msg), in.nonce, in.height, in.n, ""};
    auto p = parseVector(v);
    vectors.push_back({{"label", v.label},
                       {"msg", v.msg},
                       {"nonce", v.nonce},
                       {"height", v.height},
                       {"n", v.n},
                       {"hit", "0x" + toHex(hitCPU(buf, p.nonce, v.height, v.n, p.msg))}});
  }
  nlohmann::ordered_json file = {{"algorithm", "autolykos-v2"}, {"k", hitElements}, {"vectors", vectors}};
  std::string out = file.dump(2) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main() {
  try {
    writeVectors();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_vectors: %s\n", e.what());
    return 1;
  }
}
