/*
 * Settles the base directory by letting later sources overwrite earlier ones; an empty CAIRN_DIR
 * counts as unset.
 */
#include "app/files.hpp"

#include "platform/platform.hpp"

namespace cairn {

Files locateFiles() {
  Files files;
  if (auto dir = platform::executableDir()) files.baseDir = *dir;
  if (auto dir = platform::envVar("CAIRN_DIR"); dir && !dir->empty()) files.baseDir = *dir;
  return files;
}

}  // namespace cairn
