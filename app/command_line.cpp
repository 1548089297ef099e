#include "app/command_line.h"

#include "app/mode_choice.h"
#include "build_version.h"

namespace tolvane {

CommandLineRequest ParseCommandLine(int argc, const char* const* argv) {
  CommandLineRequest request;
  request.line = JoinCommandLine(argc, argv);
  std::string rejected;
  bool any_rejected = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      request.action = CommandLineRequest::Action::kHelp;
      return request;
    }
    if (word == "--version") {
      request.action = CommandLineRequest::Action::kVersion;
      return request;
    }
    const bool mode_switch =
        word.find("--service") != std::string::npos || word.find("--soft") != std::string::npos;
    if (!mode_switch && !any_rejected) {
      rejected = word;
      any_rejected = true;
    }
  }
  if (any_rejected) {
    request.action = CommandLineRequest::Action::kError;
    const bool option = rejected.size() > 1 && rejected[0] == '-';
    request.error = std::string("tolvane: ") + (option ? "unknown option" : "unexpected argument") +
                    " '" + rejected + "' (tolvane --help lists the options)";
  }
  return request;
}

std::string UsageText() {
  return "Usage: tolvane [--soft | --service]\n"
         "Casts this computer's screen and sound to a panel.\n"
         "\n"
         "  --soft       cast over the network (the default without a USB dongle)\n"
         "  --service    cast through the USB dongle\n"
         "  -h, --help   show this text and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "Without a switch, Tolvane uses the dongle when one is plugged in. Tolvane runs once\n"
         "per user: starting it again brings the running Tolvane's window to the front.\n";
}

std::string VersionText() { return std::string("Tolvane ") + TOLVANE_VERSION_TEXT; }

}  // namespace tolvane
