// A stand-in chrome.exe for the browser test: writes the command line it was started with to
// opened.txt beside itself.

#include <windows.h>

#include <string>

int main() {
  std::wstring self(MAX_PATH, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  std::wstring out = self.substr(0, self.find_last_of(L'\\')) + L"\\opened.txt";
  const wchar_t* line = GetCommandLineW();
  HANDLE h =
      CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(h, line, static_cast<DWORD>(wcslen(line) * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(h);
  return 0;
}
