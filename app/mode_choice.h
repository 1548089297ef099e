#pragma once

#include <functional>
#include <string>

namespace tolvane {

// The transport mode for the whole run, first match wins:
//   "--service" anywhere in the command line   -> dongle
//   "--soft" anywhere (also "--software")       -> network
//   the executable's file name (after the last '/'), upper-cased, contains "SOFT" -> network
//   a dongle is present                         -> dongle
//   otherwise                                   -> network
// `dongle_present` is asked only when nothing before it decided.
int ChooseTransportMode(const std::string& command_line, const std::string& executable_path,
                        const std::function<bool()>& dongle_present);

// The arguments after the program name joined by single spaces.
std::string JoinCommandLine(int argc, const char* const* argv);

}  // namespace tolvane
