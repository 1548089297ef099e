#pragma once

#include <string>
#include <vector>

namespace tolvane::test {

// Runs argv[0] (an absolute path) with the test's environment plus `env` ("NAME=value"),
// waits for it and returns its exit status (-1 when it did not start or was killed).
// `output`, when given, receives its standard output and standard error together.
int RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               std::string* output = nullptr);

}  // namespace tolvane::test
