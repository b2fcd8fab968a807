/*
 * Turns the calling thread's last Windows error into UTF-8 text, without the line end that system
 * messages carry.
 */
#include <windows.h>

#include "platform/platform.hpp"

namespace cairn::platform {

std::string lastErrorText() {
  // Read first, since the calls below can change it.
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) return "Windows error " + std::to_string(code);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
  int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  LocalFree(text);
  return out;
}

}  // namespace cairn::platform
