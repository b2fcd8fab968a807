#include "base/keccak.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"

using namespace cairn;

TEST(KeccakText, HashesTheBytesOfTheText) {
  // keccak256("abc"): published digest, independent of this code.
  EXPECT_EQ(toHex(keccakText("abc")), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}
