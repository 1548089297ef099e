/*
 * Picks the transport mode from flags, the executable's name and, last, the dongle probe, and
 * rebuilds the argument line.
 */
#include "app/mode_choice.h"

#include <cctype>

#include "engine/base/engine_states.h"

namespace tolvane {

int ChooseTransportMode(const std::string& command_line, const std::string& executable_path,
                        const std::function<bool()>& dongle_present) {
  // Checked first, so "--service --soft" picks dongle.
  if (command_line.find("--service") != std::string::npos) return TRANSPORT_DONGLE;
  if (command_line.find("--soft") != std::string::npos) return TRANSPORT_NETWORK;
  const auto slash = executable_path.rfind('/');
  // substr keeps the slash: /opt/tolvane-soft becomes /TOLVANE-SOFT, which contains SOFT and picks
  // network.
  std::string name = slash == std::string::npos ? executable_path : executable_path.substr(slash);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.find("SOFT") != std::string::npos) return TRANSPORT_NETWORK;
  // An empty dongle_present counts as no dongle.
  if (dongle_present && dongle_present()) return TRANSPORT_DONGLE;
  return TRANSPORT_NETWORK;
}

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace tolvane
