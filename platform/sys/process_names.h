#pragma once

#include <string>

namespace tolvane {

// The base name of a process's executable (/proc/PID/exe, symbolic links resolved), or
// "" when it cannot be read (another user's process, a process that is gone).
std::string ProcessExecutableName(int pid);
// The kernel's short name of a process (/proc/PID/comm, at most 15 characters), or "".
// Programs run through a loader (Wine) are known by this name only.
std::string ProcessCommandName(int pid);

}  // namespace tolvane
