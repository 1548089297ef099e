#pragma once

#include <string>

namespace tolvane {

// What the command line asks of this start.
struct CommandLineRequest {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  std::string line;   // the arguments joined by single spaces (the mode choice reads it)
  std::string error;  // kError: the one line to print on stderr
};

// Accepts the two mode switches ("--service", "--soft"; a word that contains one counts
// as that switch, so "--software" is "--soft"), "--help" (also "-h") and "--version".
// Help and version win over the switches; any other word is an error.
CommandLineRequest ParseCommandLine(int argc, const char* const* argv);

// The text "--help" prints.
std::string UsageText();
// The line "--version" prints: "Tolvane <version>".
std::string VersionText();

}  // namespace tolvane
