#pragma once

#include <string>
#include <vector>

namespace tolvane {

// Runs argv[0] (an absolute path) with exactly these arguments and a fixed, minimal
// environment: nothing of the caller's environment reaches it, no shell parses anything,
// and the search path is never consulted. Waits for it and returns its exit status; -1
// when it could not start or did not exit normally.
int RunFixedProgram(const std::vector<std::string>& argv);

}  // namespace tolvane
