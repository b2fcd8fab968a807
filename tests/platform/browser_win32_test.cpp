// Opening the console page on Windows: Chrome from the first of the three program folders that
// has it, with the address as its only argument.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.hpp"
#include "test_room.hpp"

namespace cairn::platform {
namespace {

namespace fs = std::filesystem;

/// What the stand-in chrome.exe under `base` was started with, once it has run; empty when it
/// has not run within a minute (a Wine process takes a moment to start).
std::wstring openedBy(const fs::path& base, std::chrono::seconds wait) {
  const fs::path opened = base / "Google" / "Chrome" / "Application" / "opened.txt";
  for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
    if (fs::exists(opened) && fs::file_size(opened) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::ifstream in(opened, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)};
}

TEST(Browser, ChromeOfTheFirstProgramFolderThatHasIt) {
  const fs::path root = fs::u8path(testing::freshDir("browser"));
  const fs::path withoutChrome = root / "Program Files", first = root / "Program Files (x86)",
                 second = root / "用户" / "AppData" / "Local";
  fs::create_directories(withoutChrome);
  for (const auto& base : {first, second}) {
    fs::create_directories(base / "Google" / "Chrome" / "Application");
    fs::copy_file(fs::path(*executableDir()) / "fake_chrome.exe",
                  base / "Google" / "Chrome" / "Application" / "chrome.exe");
  }
  (void)_putenv_s("ProgramFiles", withoutChrome.string().c_str());
  (void)_putenv_s("ProgramFiles(x86)", first.string().c_str());
  (void)_wputenv_s(L"LocalAppData", second.wstring().c_str());

  openBrowser("http://127.0.0.1:8789");
  const std::wstring chrome = (first / "Google" / "Chrome" / "Application" / "chrome.exe").wstring();
  EXPECT_EQ(openedBy(first, std::chrono::seconds(60)), L"\"" + chrome + L"\" http://127.0.0.1:8789");
  EXPECT_EQ(openedBy(second, std::chrono::seconds(0)), L"");  // only the first Chrome is started
  fs::remove_all(root);
}

}  // namespace
}  // namespace cairn::platform
