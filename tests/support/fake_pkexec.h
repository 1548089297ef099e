#pragma once

#include <string>
#include <vector>

namespace tolvane::test {

// A stand-in for pkexec in a private folder: it records its arguments (NUL-separated, so
// any byte but NUL survives), stays a moment so that overlapping runs would interleave in
// the record, and exits with the next code queued by the test (0 once none are left).
// It never runs the program it is given.
class FakePkexec {
 public:
  FakePkexec();
  ~FakePkexec();
  FakePkexec(const FakePkexec&) = delete;
  FakePkexec& operator=(const FakePkexec&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  const std::string& folder() const { return dir_; }
  void QueueExitCode(int code);
  // One entry per run: the arguments after argv[0], in order. A run whose end was not
  // recorded before the next began yields an entry "<overlap>".
  std::vector<std::vector<std::string>> Calls() const;

 private:
  bool ok_ = false;
  std::string dir_, path_;
};

// Makes `folder` and every missing parent with mode 0755; false on failure.
bool MakeFolders(const std::string& folder);
// Writes an executable file (mode 0755).
bool WriteExecutable(const std::string& path, const std::string& text);
// Removes a folder tree (used on private temporary folders only).
void RemoveTree(const std::string& folder);

}  // namespace tolvane::test
