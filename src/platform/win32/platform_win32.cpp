#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/platform.hpp"

namespace cairn::platform {

namespace {

std::string toUtf8(const wchar_t* w, int len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toWide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  if (!out.empty()) out.pop_back();  // the terminator counted by the call
  return out;
}

}  // namespace

void setConsoleUTF8() {
  // The C runtime's text mode would turn every "\n" into "\r\n"; the console starts a new
  // line at "\n" alone, and a redirected output then holds the same bytes as elsewhere.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  // Looked up at run time so that the program also starts where kernel32 lacks them.
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  if (k32 == nullptr) return;
  using SetCP = BOOL(WINAPI*)(UINT);
  auto setOut = reinterpret_cast<SetCP>(reinterpret_cast<void*>(GetProcAddress(k32, "SetConsoleOutputCP")));
  auto setIn = reinterpret_cast<SetCP>(reinterpret_cast<void*>(GetProcAddress(k32, "SetConsoleCP")));
  if (setOut != nullptr) setOut(CP_UTF8);
  if (setIn != nullptr) setIn(CP_UTF8);
}

std::optional<std::string> executableDir() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return std::nullopt;
  std::string path = toUtf8(buf.data(), static_cast<int>(n));
  auto cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return std::nullopt;
  return path.substr(0, cut);
}

std::optional<std::string> envVar(const char* name) {
  std::wstring wname = toWide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  return toUtf8(buf.data(), static_cast<int>(got));
}

LocalTime localTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  // Reading the local fields back as if they were UTC gives the zone's offset.
  long offset = static_cast<long>(_mkgmtime(&tm) - t);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

namespace {

// Windows has no permission bits of this kind; the folder's access list applies.
HANDLE openFor(const std::string& path, DWORD access, DWORD disposition, DWORD share = FILE_SHARE_READ) {
  return CreateFileW(toWide(path.c_str()).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path) {
  HANDLE h = openFor(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[65536];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buf, sizeof buf, &n, nullptr) != 0) && n > 0) out.append(buf, n);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return out;
}

namespace {
bool writeWhole(const std::string& path, std::string_view content, bool durable) {
  HANDLE h = openFor(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = writeAll(h, content);
  if (ok && durable) ok = FlushFileBuffers(h) != 0;
  return CloseHandle(h) != 0 && ok;
}
}  // namespace

bool writeFile(const std::string& path, std::string_view content, unsigned) {
  return writeWhole(path, content, false);
}

bool writeFileDurably(const std::string& path, std::string_view content, unsigned) {
  return writeWhole(path, content, true);
}

namespace {
/// Moves the handle's file pointer to an offset from the file's start.
bool seekTo(HANDLE h, LONGLONG offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

/// Whether a file of `size` bytes ends with a line feed (or is empty); the pointer is left anywhere.
bool endsWithLine(HANDLE h, LONGLONG size) {
  char last = '\n';
  DWORD n = 0;
  if (size > 0 && seekTo(h, size - 1) && ReadFile(h, &last, 1, &n, nullptr) != 0 && n == 1)
    return last == '\n';
  return true;
}

/// Writes the bytes at `end`, the file's size; on a failed or short write cuts the file back to
/// it, keeping the write's reason for lastErrorText.
bool writeWholeAt(HANDLE h, LONGLONG end, std::string_view bytes) {
  if (!seekTo(h, end)) return false;
  if (writeAll(h, bytes)) return true;
  const DWORD why = GetLastError();
  if (seekTo(h, end)) (void)SetEndOfFile(h);
  SetLastError(why);
  return false;
}
}  // namespace

bool appendFile(const std::string& path, std::string_view bytes, unsigned) {
  // Appending tasks share the file (sharing reading alone would refuse the second opener), and
  // take turns on a lock of one byte far past any real end, which no reader of the file ever
  // meets: under it each finds the end, writes there, and cuts back what a failed write (a full
  // disk) left, so that the cut never takes another's record. Locking needs a right to read or
  // write data; writing at the end found under the lock needs both.
  HANDLE h = openFor(path, FILE_READ_DATA | FILE_WRITE_DATA, OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFF;
  turn.OffsetHigh = 0x7FFFFFFF;
  bool ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
  if (ok) {
    LARGE_INTEGER size{};
    ok = GetFileSizeEx(h, &size) != 0;
    // A file cut off inside a line (by an older program on a full disk) would have this append
    // glued onto its last line.
    if (ok && endsWithLine(h, size.QuadPart)) {
      ok = writeWholeAt(h, size.QuadPart, bytes);
    } else if (ok) {
      ok = writeWholeAt(h, size.QuadPart, "\n" + std::string(bytes));
    }
    const DWORD why = GetLastError();
    UnlockFileEx(h, 0, 1, 0, &turn);
    SetLastError(why);
  }
  const DWORD why = GetLastError();
  const bool closed = CloseHandle(h) != 0;
  if (!ok) SetLastError(why);
  return closed && ok;
}

bool renameFile(const std::string& from, const std::string& to) {
  return MoveFileExW(toWide(from.c_str()).c_str(), toWide(to.c_str()).c_str(), MOVEFILE_REPLACE_EXISTING) !=
         0;
}

bool removeFile(const std::string& path) {
  return DeleteFileW(toWide(path.c_str()).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void setListenerOptions(std::uintptr_t) {
  // Windows's own default already refuses a second program on a port in use; its SO_REUSEADDR
  // would let that program take the port over, so none is set.
}

std::optional<Library> loadLibrary(const char* name) {
  // The ordinary search order would try the program's own folder first.
  HMODULE lib = LoadLibraryExW(toWide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib == nullptr) return std::nullopt;
  return static_cast<Library>(lib);
}

void* librarySymbol(Library lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

}  // namespace cairn::platform
