#pragma once
// Where the files beside the program live: config.json, keys.dat, rpc.txt, proxy.txt and
// cairnrig-log.txt. Fixed during start-up, read without a lock afterwards.

#include <string>
#include <string_view>

namespace cairn {

struct Files {
  /// The executable's directory, or CAIRN_DIR when set; "." when neither is known.
  std::string baseDir = ".";

  /// The path of a file in baseDir.
  [[nodiscard]] std::string path(std::string_view name) const {
    std::string p = baseDir;
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    return p + std::string(name);
  }
};

/// The entry sequence's choice of baseDir: the executable's directory, then CAIRN_DIR.
[[nodiscard]] Files locateFiles();

}  // namespace cairn
