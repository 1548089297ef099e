#include "engine/companions/presentation_program.h"

#include "platform/sys/process_names.h"

namespace tolvane {

std::string NormalizeProgramName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.size() > 4 && out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

bool IsPresentationProgramName(std::string_view name, const std::vector<std::string>& programs) {
  if (name.empty()) return false;
  const std::string normal = NormalizeProgramName(name);
  for (const std::string& p : programs) {
    if (NormalizeProgramName(p) == normal) return true;
  }
  return false;
}

bool IsPresentationProcess(int pid, const std::vector<std::string>& programs) {
  return IsPresentationProgramName(ProcessExecutableName(pid), programs) ||
         IsPresentationProgramName(ProcessCommandName(pid), programs);
}

}  // namespace tolvane
