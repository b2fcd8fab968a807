#pragma once
// Thin layer over the operating system. Each call has a posix half (built here)
// and a win32 half (built on Windows); nothing above this folder includes an OS header.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace cairn::platform {

/// Switches the console's output and input code pages to UTF-8. A no-op where
/// the terminal already speaks UTF-8.
void setConsoleUTF8();

/// The directory holding the running executable, or none when it cannot be found.
[[nodiscard]] std::optional<std::string> executableDir();

/// The value of an environment variable, or none when it is unset.
[[nodiscard]] std::optional<std::string> envVar(const char* name);

struct LocalTime {
  int year, month, day, hour, minute, second;
  long utcOffsetSeconds;  ///< east of UTC
};
/// The wall-clock time of the local zone for a Unix time.
[[nodiscard]] LocalTime localTime(std::time_t t);

// Files are opened for one read or write and closed at once; no handle is kept.

/// The whole content of a file, or none when it cannot be read.
[[nodiscard]] std::optional<std::string> readFile(const std::string& path);

/// Creates or replaces a file with the content; `mode` holds the permission bits
/// a new file gets (owner-only bits are also enforced on an existing file).
/// Returns false when anything fails.
[[nodiscard]] bool writeFile(const std::string& path, std::string_view content, unsigned mode);

/// Appends the bytes in one write at the end of the file, creating it if needed.
[[nodiscard]] bool appendFile(const std::string& path, std::string_view bytes, unsigned mode);

/// Renames a file, replacing the target if it exists.
[[nodiscard]] bool renameFile(const std::string& from, const std::string& to);

/// Removes a file; true when it is gone afterwards (also when it never existed).
[[nodiscard]] bool removeFile(const std::string& path);

}  // namespace cairn::platform
