#pragma once
// Thin layer over the operating system. Each call has a posix half (built here)
// and a win32 half (built on Windows); nothing above this folder includes an OS header.

#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cairn::platform {

/// Switches the console's output and input code pages to UTF-8, and has standard output
/// write its bytes unchanged (a line ends in "\n" alone everywhere). A no-op where the
/// terminal already speaks UTF-8.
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

/// `writeFile`, with the content flushed to the disk before the file is closed: after a
/// crash the file holds all of it or what it held before a rename over it.
[[nodiscard]] bool writeFileDurably(const std::string& path, std::string_view content, unsigned mode);

/// Appends the bytes at the end of a file of lines, creating it if needed: all of them or, when
/// the write fails or falls short (a full disk), none, the file cut back to its size before.
/// Appenders of every task and process take turns, so none cuts another's bytes. A file found
/// ending inside a line gets a line feed before the bytes, so that they start a line of their own.
[[nodiscard]] bool appendFile(const std::string& path, std::string_view bytes, unsigned mode);

/// A file operation that failed: what was tried ("open PATH", "rename FROM TO") and the system's reason.
struct FileFailure {
  std::string operation;
  std::string reason;
};

/// Replaces the file whole: the content goes to PATH.tmp, flushed to the disk, then renamed over
/// the file. Whatever happens, the file holds its old content or all of the new; a failure
/// removes the temporary file. Callers that may race make one replacement at a time.
[[nodiscard]] std::expected<void, FileFailure> replaceFile(const std::string& path, std::string_view content,
                                                           unsigned mode);

/// Renames a file, replacing the target if it exists.
[[nodiscard]] bool renameFile(const std::string& from, const std::string& to);

/// Removes a file; true when it is gone afterwards (also when it never existed).
[[nodiscard]] bool removeFile(const std::string& path);

/// Starts the cryptographic libraries (libsodium) once, before any task uses them: a later
/// start on another task could swap their implementation while hashing runs.
[[nodiscard]] bool initCryptoLibraries();

// --- sealing secrets for the current user on this computer -------------------

/// A byte buffer for secrets: move-only, wiped with sodium_memzero when it dies.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  /// Overwrites the content with zeros and empties the buffer.
  void wipe();
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::span<const std::uint8_t> view() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;  // never grows after construction, so no stale copy is left behind
};

/// Seals bytes so that only the same user on the same computer can open them.
/// Returns the sealed bytes, or the system's error text.
[[nodiscard]] std::expected<std::string, std::string> protect(std::span<const std::uint8_t> plain);

/// Opens bytes sealed by `protect`; fails for bytes sealed by another user or computer.
[[nodiscard]] std::expected<SecretBytes, std::string> unprotect(std::string_view sealed);

/// The text of the system's last error on this thread, for the call that just failed.
[[nodiscard]] std::string lastErrorText();

// --- the user's browser -----------------------------------------------------

/// Opens the URL in the user's browser without waiting for it; reports nothing, and does
/// nothing when no browser can be started. On Windows: Chrome from the first of ProgramFiles,
/// ProgramFiles(x86) and LocalAppData that has Google\Chrome\Application\chrome.exe and
/// starts, else the user's default browser through the command interpreter
/// ("cmd /c start "" URL"). Elsewhere: xdg-open, in a graphical session only.
void openBrowser(const std::string& url);

// --- the console's listening socket -------------------------------------------

/// Sets the options of a listening socket before it binds (a POSIX descriptor or a Winsock
/// SOCKET): the program started again binds its port at once, and a second program on a port
/// in use fails to bind instead of sharing it.
void setListenerOptions(std::uintptr_t socket);

// --- stopping ---------------------------------------------------------------------

/// Holds back the requests to stop (Ctrl-C and SIGTERM or SIGHUP; on Windows also closing the
/// console window, logging off and shutting down) from their default action, which would end the
/// process wherever it is. Called first in main, before any thread starts, so that every thread
/// inherits it.
void holdStopSignals();
/// Waits until a request to stop arrives.
void waitForStopSignal();
/// Tells the system the program has stopped: on Windows, closing the window ends the process as
/// soon as its handler returns, so the handler waits (at most 5 s) for this.
void stopSignalHandled();

// --- the miner as a child process of the program -----------------------------------

/// How a child process ended.
struct ChildEnd {
  bool signalled = false;  ///< POSIX: a signal ended it (`code` is the signal)
  int code = 0;            ///< its exit status, or the signal
};

/// The program's own executable, started again as its child: the same console, the same
/// standard output, the parent's environment plus `env`. The child reads what it is told through
/// reportToParent and is asked to stop through askToStop. Move-only; the destructor neither waits
/// for the child nor ends it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// Starts the child; the system's reason when it cannot.
  [[nodiscard]] static std::expected<ChildProcess, std::string> start(
      const std::vector<std::pair<std::string, std::string>>& env);
  /// Waits at most `limitMs` for the child to end: how it ended, or none while it runs.
  [[nodiscard]] std::optional<ChildEnd> waitFor(int limitMs);
  /// Asks the child to stop in order, as Ctrl-C or SIGTERM would (POSIX: SIGTERM; Windows: the
  /// stop event it waits on beside its console's events).
  void askToStop();
  /// Ends the child at once (SIGKILL, TerminateProcess).
  void kill();
  /// The bytes the child reported since the previous call, oldest first.
  [[nodiscard]] std::string takeReports();
  /// Its process id.
  [[nodiscard]] long id() const { return id_; }

 private:
  long id_ = -1;
  std::intptr_t process_ = -1;    ///< Windows: the process handle
  std::intptr_t reports_ = -1;    ///< the read end of the child's reports
  std::intptr_t stopEvent_ = -1;  ///< Windows: the event askToStop sets
  std::intptr_t job_ = -1;        ///< Windows: the job that ends the child with the parent
};

/// In a child: sends one byte to the parent (nothing when the program is not a child).
void reportToParent(char byte);
/// In a child: the child ends when its parent does, however the parent ended (a kill leaves no
/// time to stop it). POSIX: a signal the system sends at the parent's death; Windows: the job the
/// parent put the child in, which closes with the parent.
void endWithParent();

// --- shared libraries ---------------------------------------------------------

/// An opaque handle of a loaded shared library.
using Library = void*;

/// Loads a shared library by name through the system's ordinary search order; none
/// when it cannot be loaded. The library is never unloaded. On Windows a plain name is
/// looked up in the system folder only: a DLL of that name planted beside the program
/// (in a downloads folder, say) is never loaded. A full path loads that file.
[[nodiscard]] std::optional<Library> loadLibrary(const char* name);

/// The address of an exported function of a loaded library, or null when it is absent.
[[nodiscard]] void* librarySymbol(Library lib, const char* name);

}  // namespace cairn::platform
