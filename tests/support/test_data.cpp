/*
 * Loads JSON files as parsed documents, reading the file anew on each call.
 */
#include "test_data.hpp"

#include <fstream>

namespace cairn::testing {

namespace {
nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  // A file that did not open yields no input, which parse rejects by throwing.
  return nlohmann::json::parse(in);
}
}  // namespace

nlohmann::json testData(const std::string& name) {
  return readJson(std::string(CAIRN_TEST_DATA_DIR) + "/" + name);
}

nlohmann::json devAccount() {
  return readJson(std::string(CAIRN_DEVNET_DIR) + "/dev-account.json");
}

}  // namespace cairn::testing
