#pragma once
// Setting and clearing environment variables in a test, on Linux and on Windows (where the
// value is UTF-8 text, as the platform layer reads it).

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <cstdlib>
#endif

namespace cairn::testing {

#ifdef _WIN32
inline std::wstring wideText(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  out.pop_back();
  return out;
}
#endif

inline void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  (void)_wputenv_s(wideText(name).c_str(), wideText(value).c_str());
#else
  ::setenv(name, value, 1);
#endif
}

/// Removes the variable (on Windows, setting it empty removes it).
inline void unsetEnv(const char* name) {
#ifdef _WIN32
  (void)_wputenv_s(wideText(name).c_str(), L"");
#else
  ::unsetenv(name);
#endif
}

}  // namespace cairn::testing
