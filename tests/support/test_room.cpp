#include "test_room.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace cairn::testing {

std::string freshDir(const std::string& name) {
  // The process id and a counter keep folders of parallel test programs and repeated names apart.
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("cairn-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string withoutTime(const std::string& line) {
  return line.size() > 10 ? line.substr(10) : line;
}

}  // namespace cairn::testing
