#include "test_room.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace cairn::testing {

std::string freshDir(const std::string& name) {
  namespace fs = std::filesystem;
  // The process id and a counter keep folders of parallel test programs and repeated names apart.
  static std::atomic<int> counter{0};
  // UTF-8 in and out, as the program's own paths: on Windows a narrow path would otherwise go
  // through the ANSI code page and lose a Chinese folder name.
  auto dir = fs::temp_directory_path() / fs::u8path("cairn-test-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter++) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto text = dir.u8string();
  return {text.begin(), text.end()};
}

std::string withoutTime(const std::string& line) {
  return line.size() > 10 ? line.substr(10) : line;
}

}  // namespace cairn::testing
