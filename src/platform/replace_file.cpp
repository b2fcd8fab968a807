// Replacing a file whole, built on the calls of either half.

#include "platform/platform.hpp"

namespace cairn::platform {

std::expected<void, FileFailure> replaceFile(const std::string& path, std::string_view content,
                                             unsigned mode) {
  const std::string tmp = path + ".tmp";
  // The reason is read before the clean-up can change the system's last error.
  auto failed = [&](std::string operation) {
    FileFailure failure{std::move(operation), lastErrorText()};
    (void)removeFile(tmp);
    return std::unexpected(std::move(failure));
  };
  if (!writeFileDurably(tmp, content, mode)) return failed("open " + tmp);
  if (!renameFile(tmp, path)) return failed("rename " + tmp + " " + path);
  return {};
}

}  // namespace cairn::platform
