#include "test_room.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace cairn::testing {

namespace {

/// The folders this test program made, removed as it ends: a suite run again and again must not
/// fill the machine's temporary folder.
class MadeFolders {
 public:
  void add(std::filesystem::path dir) {
    std::lock_guard lock(mu_);
    dirs_.push_back(std::move(dir));
  }
  ~MadeFolders() {
    std::error_code ignored;
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir, ignored);
  }

 private:
  std::mutex mu_;
  std::vector<std::filesystem::path> dirs_;
};

}  // namespace

std::string freshDir(const std::string& name) {
  namespace fs = std::filesystem;
  static MadeFolders made;
  // The process id and a counter keep folders of parallel test programs and repeated names apart.
  static std::atomic<int> counter{0};
  // UTF-8 in and out, as the program's own paths: on Windows a narrow path would otherwise go
  // through the ANSI code page and lose a Chinese folder name.
  auto dir = fs::temp_directory_path() / fs::u8path("cairn-test-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter++) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  made.add(dir);
  auto text = dir.u8string();
  return {text.begin(), text.end()};
}

std::string withoutTime(const std::string& line) {
  return line.size() > 10 ? line.substr(10) : line;
}

}  // namespace cairn::testing
