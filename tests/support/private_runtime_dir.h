#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "tests/support/private_sound_server.h"

namespace tolvane::test {

// A runtime folder of the test's own in XDG_RUNTIME_DIR while the object lives: the records
// the program keeps there (what it is to put back) are the test's, and go with it.
class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir() {
    char dir[] = "/tmp/tolvane-runtime-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    path_ = dir;
    env_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", path_);
  }
  ~PrivateRuntimeDir() {
    env_.reset();
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

  bool ok() const { return env_ != nullptr; }
  // Whether the program left a record of that name.
  bool Has(const std::string& name) const {
    return std::filesystem::exists(path_ + "/" + name);
  }
  // The record's text; empty when there is none.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace tolvane::test
