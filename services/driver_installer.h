#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/sys/elevated_runner.h"

// Installs and removes the virtual drivers that ship beside the program, with the device
// console tool of the program's folder run as root. Each operation waits for the tool and
// returns its outcome, so a removal always ends before the installation that follows it.
namespace tolvane {

// Relative to the program's folder. Names are kept as the driver packages ship them.
inline constexpr const char* kDeviceConsoleTool = "driver/devcon/x64/devcon.exe";
inline constexpr const char* kMonitorDriverInf = "driver/package/Monitor/IddMonitor.inf";
inline constexpr const char* kAudioDriverInf = "driver/package/Audio/BYOMAudio.inf";
inline constexpr const char* kCameraDriverInf = "driver/package/Camera/BYOMCamera.inf";

inline constexpr const char* kMonitorHardwareId = "Root\\IddMonitor";
inline constexpr const char* kAudioHardwareId = "*BYOMAudio";
inline constexpr const char* kCameraHardwareId = "Root\\BYOMCamera";

enum class DriverKind { kMonitor, kAudio, kCamera };

// The folder of the running executable with a trailing '/', as UTF-8 bytes; "" if unknown.
std::string ProgramFolder();

class DriverInstaller {
 public:
  // `program_folder` ends with '/'. With `legacy_system` set (the old system the drivers do
  // not support) nothing is ever run.
  DriverInstaller(std::string hardware_id, ElevatedRunner& runner,
                  std::string program_folder = ProgramFolder(), bool legacy_system = false);

  ElevatedResult InstallMonitorDriver();
  ElevatedResult InstallAudioDriver();
  ElevatedResult InstallCameraDriver();
  ElevatedResult RemoveDevice();

  // What every caller does: remove the devices of the id, then install the driver of
  // `kind`. A removal that did not run (refused, unsafe tool) stops there and is returned;
  // a removal that ran and failed (no such device) still lets the installation go ahead.
  // With `stop` set by the time the removal ends (the program is closing) nothing more is
  // asked of the user and the removal's result is returned.
  ElevatedResult Reinstall(DriverKind kind, const std::atomic<bool>* stop = nullptr);

  std::string ToolPath() const;
  std::string InfPath(DriverKind kind) const;
  // The argv handed to the runner.
  std::vector<std::string> InstallArgs(DriverKind kind) const;
  std::vector<std::string> RemoveArgs() const;

 private:
  ElevatedResult Install(DriverKind kind);

  std::string hardware_id_;
  ElevatedRunner& runner_;
  std::string folder_;
  bool legacy_system_;
};

}  // namespace tolvane
