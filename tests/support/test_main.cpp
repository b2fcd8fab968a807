// The main of every C++ test program: the libraries start as the program starts them.
#include <gtest/gtest.h>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
  if (!cairn::platform::initCryptoLibraries()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
