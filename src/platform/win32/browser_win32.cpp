// Opening the console page: Chrome where it is installed, else the default browser.

#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace cairn::platform {

namespace {

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// Starts `program` with `commandLine` and lets it run on its own.
bool start(const std::wstring& program, std::wstring commandLine, DWORD flags) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

void openBrowser(const std::string& url) {
  const std::wstring target = wide(url);
  for (const char* base : {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
    auto dir = envVar(base);
    if (!dir || dir->empty()) continue;
    std::wstring chrome = wide(*dir) + L"\\Google\\Chrome\\Application\\chrome.exe";
    if (isFile(chrome) && start(chrome, L"\"" + chrome + L"\" " + target, 0)) return;
  }
  // The command interpreter of the system folder, never one planted in the working folder.
  std::vector<wchar_t> system(MAX_PATH);
  UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (n == 0 || n >= system.size()) return;
  std::wstring cmd = std::wstring(system.data(), n) + L"\\cmd.exe";
  (void)start(cmd, L"cmd /c start \"\" " + target, CREATE_NO_WINDOW);
}

}  // namespace cairn::platform
