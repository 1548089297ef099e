#include "tests/support/fake_pkexec.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tolvane::test {

bool MakeFolders(const std::string& folder) {
  for (size_t cut = folder.find('/', 1);; cut = folder.find('/', cut + 1)) {
    const std::string part = folder.substr(0, cut);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) return true;
  }
}

bool WriteExecutable(const std::string& path, const std::string& text) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << text;
  }
  return chmod(path.c_str(), 0755) == 0;
}

void RemoveTree(const std::string& folder) {
  if (folder.size() < 6 || folder.rfind("/tmp/", 0) != 0) return;
  nftw(
      folder.c_str(),
      [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

FakePkexec::FakePkexec() {
  char tmpl[] = "/tmp/tolvane-pkexec-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  path_ = dir_ + "/pkexec";
  ok_ = WriteExecutable(path_,
                        "#!/bin/sh\n"
                        "d=$(dirname \"$0\")\n"
                        "printf 'begin\\0' >> \"$d/calls\"\n"
                        "printf '%s\\0' \"$@\" >> \"$d/calls\"\n"
                        "sleep 0.1\n"
                        "printf 'end\\0' >> \"$d/calls\"\n"
                        "code=$(head -n1 \"$d/codes\" 2>/dev/null)\n"
                        "sed -i '1d' \"$d/codes\" 2>/dev/null\n"
                        "exit ${code:-0}\n");
}

FakePkexec::~FakePkexec() { RemoveTree(dir_); }

void FakePkexec::QueueExitCode(int code) {
  std::ofstream f(dir_ + "/codes", std::ios::app);
  f << code << "\n";
}

std::vector<std::vector<std::string>> FakePkexec::Calls() const {
  std::ifstream f(dir_ + "/calls", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string all = ss.str();
  std::vector<std::vector<std::string>> calls;
  bool open = false;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    const std::string field = all.substr(start, i - start);
    start = i + 1;
    if (field == "begin") {
      if (open) calls.back() = {"<overlap>"};
      calls.emplace_back();
      open = true;
    } else if (field == "end") {
      open = false;
    } else if (!calls.empty()) {
      calls.back().push_back(field);
    }
  }
  return calls;
}

}  // namespace tolvane::test
