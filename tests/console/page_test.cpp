#include "console/page.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "chain/contracts.hpp"

namespace cairn {
namespace {

std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(CAIRN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program serves what the browser tests load from the source file: the
// build step must carry it over byte for byte (UTF-8, backslashes, quotes).
TEST(ConsolePage, EmbedsThePageFileUnchanged) {
  const std::string file = readSource("src/console/page.html");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(consolePage(), file);
}

// The project block lists the contracts by hand; it must name the ones the
// program actually talks to.
TEST(ConsolePage, NamesTheProgramsContracts) {
  for (const Address& addr : {miningAddr, tokenAddr, lotsAddr})
    EXPECT_NE(consolePage().find(addr.text()), std::string_view::npos) << addr.text();
}

}  // namespace
}  // namespace cairn
