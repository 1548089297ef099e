#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

enum class ElevatedOutcome {
  kSucceeded,   // the program ran and exited 0
  kFailed,      // the program ran and exited non-zero, or was killed
  kRefused,     // polkit refused (or the user dismissed) the elevation
  kNotStarted,  // nothing ran: unsafe or missing program, or no elevation tool
};

struct ElevatedResult {
  ElevatedOutcome outcome = ElevatedOutcome::kNotStarted;
  int exit_status = -1;  // the exit code when the elevation tool exited, else -1
  bool ok() const { return outcome == ElevatedOutcome::kSucceeded; }
};

// Runs one program with root rights through polkit's pkexec and waits for it. The program
// and its arguments go to pkexec as an argv array, so every argument reaches the program
// byte for byte: no shell ever sees them. Only a program that no one but root can change
// is elevated (see IsRootOwnedProgram): otherwise any process of the user could replace it
// and be given root by the user's consent.
class ElevatedRunner {
 public:
  static constexpr const char* kPkexec = "/usr/bin/pkexec";
  // pkexec's own exit codes: authorization refused or not obtained, and dialog dismissed.
  static constexpr int kPkexecNotAuthorized = 127;
  static constexpr int kPkexecDismissed = 126;

  explicit ElevatedRunner(std::string elevation_tool = kPkexec);
  virtual ~ElevatedRunner() = default;

  // argv[0] is the program (an absolute path), the rest its arguments. Blocks until the
  // program ends. A program exiting 126 or 127 itself cannot be told from a refusal.
  virtual ElevatedResult Run(const std::vector<std::string>& argv);

  // For the program's end: a Run waiting for the password prompt ends at once (the prompt
  // goes away, kRefused) and every later Run is kNotStarted. Once the password is given
  // the program runs as root and cannot be stopped; Run then waits for its (short) end.
  // Any thread.
  virtual void Cancel();

 private:
  std::string elevation_tool_;
  std::mutex mutex_;  // the two below
  pid_t running_ = 0;
  bool cancelled_ = false;
};

// True for an absolute path to a regular, executable file that is owned by root and
// writable by no one else, in folders that are owned by root and writable by no one else
// (a sticky folder such as /tmp may be writable by all: its entries can only be renamed or
// removed by their owners). `resolved` receives the path with every link resolved.
bool IsRootOwnedProgram(const std::string& path, std::string* resolved);

}  // namespace tolvane
