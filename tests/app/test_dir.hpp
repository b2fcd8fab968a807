/*
 * Swaps the shared baseDir for the object's lifetime: the old value is kept before the swap and
 * put back before the directory and its contents are deleted.
 */
#pragma once
// A fresh temporary baseDir per test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/state.hpp"

namespace cairn::test {

class TempBaseDir {
 public:
  TempBaseDir() {
    char tmpl[] = "/tmp/cairn-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    saved_ = baseDir;
    baseDir = path_;
  }
  ~TempBaseDir() {
    baseDir = saved_;
    std::filesystem::remove_all(path_);
  }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_, saved_;
};

}  // namespace cairn::test
