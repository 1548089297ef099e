#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Program names compare without case (A to Z only) and without a ".exe" suffix, so
// "POWERPNT.EXE", "powerpnt.exe" and "powerpnt" are one program.
std::string NormalizeProgramName(std::string_view name);
bool IsPresentationProgramName(std::string_view name, const std::vector<std::string>& programs);
// The process's executable name or, failing that, its kernel name is on the list.
bool IsPresentationProcess(int pid, const std::vector<std::string>& programs);

}  // namespace tolvane
