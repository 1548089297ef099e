/*
 * Checks that a program path leads to a root-only file, then runs that file through the elevation
 * tool with posix_spawn and waits for it. Run and Cancel share running_ and cancelled_ under
 * mutex_. Run records the child's pid while the child runs, and Cancel sets the flag and signals
 * that pid. A Cancel before the spawn therefore prevents it, and one during the run ends the tool.
 */
#include "platform/sys/elevated_runner.h"

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/sys/trace.h"

extern char** environ;

namespace tolvane {
namespace {

bool RootOnly(const struct stat& st) {
  if (st.st_uid != 0) return false;
  // It is enough that neither group nor others can write; a writable entry passes only if it is a
  // sticky directory.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

bool IsRootOwnedProgram(const std::string& path, std::string* resolved) {
  if (path.empty() || path.front() != '/') return false;
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return false;
  const std::string real(buf);
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0 ||
      st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  // Every folder up to the root, the root included.
  for (size_t cut = real.rfind('/'); cut != std::string::npos;
       cut = cut == 0 ? std::string::npos : real.rfind('/', cut - 1)) {
    const std::string dir = cut == 0 ? "/" : real.substr(0, cut);
    if (stat(dir.c_str(), &st) != 0 || !RootOnly(st)) return false;
  }
  *resolved = real;
  return true;
}

ElevatedRunner::ElevatedRunner(std::string elevation_tool)
    : elevation_tool_(std::move(elevation_tool)) {}

ElevatedResult ElevatedRunner::Run(const std::vector<std::string>& argv) {
  ElevatedResult result;
  std::string program;
  if (argv.empty() || !IsRootOwnedProgram(argv[0], &program)) {
    Trace("elevation: refusing a program root does not own");
    return result;
  }
  // The resolved path, not argv[0], goes to the tool, so the file that was checked is the file
  // that runs.
  std::vector<std::string> args{elevation_tool_, program};
  args.insert(args.end(), argv.begin() + 1, argv.end());
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);

  pid_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checking the flag and spawning under one lock means a Cancel either comes first, and the
    // spawn is skipped, or comes after running_ is set, so it can signal the child.
    if (cancelled_) return result;
    const int err = posix_spawn(&pid, elevation_tool_.c_str(), nullptr, nullptr, c_args.data(),
                                environ);
    if (err != 0) {
      Trace("elevation: %s did not start (errno %d)", elevation_tool_.c_str(), err);
      return result;
    }
    running_ = pid;
  }
  // Not reaped before it is forgotten: Cancel must never signal a recycled process id.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so its pid cannot be reused while
  // running_ still names it.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // When reaping fails for any reason other than EINTR, the default result (kNotStarted) is
    // returned.
    if (errno != EINTR) return result;
  }
  if (!WIFEXITED(status)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A child ended by a signal counts as refused when Cancel was called, and as failed otherwise;
    // exit_status stays -1.
    result.outcome = cancelled_ ? ElevatedOutcome::kRefused : ElevatedOutcome::kFailed;
    return result;
  }
  result.exit_status = WEXITSTATUS(status);
  if (result.exit_status == 0) {
    result.outcome = ElevatedOutcome::kSucceeded;
  } else if (result.exit_status == kPkexecDismissed || result.exit_status == kPkexecNotAuthorized) {
    result.outcome = ElevatedOutcome::kRefused;
  } else {
    result.outcome = ElevatedOutcome::kFailed;
  }
  return result;
}

void ElevatedRunner::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  // The elevation tool still runs as the user while it asks: the user may end it.
  if (running_ > 0) kill(running_, SIGTERM);
}

}  // namespace tolvane
