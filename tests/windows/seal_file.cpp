// seal_file OUT TEXT: writes TEXT sealed for the Windows user who runs it, as the key store
// seals keys.dat. The program tests under Wine use it to make a keys.dat of a given user.

#include <cstdio>
#include <string_view>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: seal_file OUT TEXT\n", stderr);
    return 2;
  }
  std::string_view text = argv[2];
  auto sealed = cairn::platform::protect({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!sealed) {
    std::fprintf(stderr, "seal_file: %s\n", sealed.error().c_str());
    return 1;
  }
  return cairn::platform::writeFile(argv[1], *sealed, 0600) ? 0 : 1;
}
