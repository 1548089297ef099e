#pragma once

#include <string>
#include <vector>

#include "platform/sys/loopback_control.h"

// The root helper's work: a fixed set of requests, each a fixed module command. It runs
// as root through pkexec, so it takes nothing from its caller but one verb and one device
// and never reads the environment.
namespace tolvane {

inline constexpr const char* kDeviceHelperName = "tolvane-device-helper";
inline constexpr const char* kCameraLabel = "BYOM-Camera";

// The helper's exit status, as its caller reads it.
enum class HelperExit : int {
  kDone = 0,
  kFailed = 1,
  kModuleNotAvailable = 2,  // the kernel module's package is not installed
  kUsage = 64,              // anything but the fixed verbs
};

enum class HelperVerb { kInstall, kRemove };
enum class HelperDevice { kCamera, kMonitor };

struct HelperRequest {
  HelperVerb verb = HelperVerb::kInstall;
  HelperDevice device = HelperDevice::kCamera;
};

// The arguments after the program name: exactly one verb and one device, spelt exactly.
bool ParseHelperArgs(const std::vector<std::string>& args, HelperRequest* out);
// The arguments that ask for `request`.
std::vector<std::string> HelperArgs(const HelperRequest& request);

struct LoopbackDevice {
  int number = -1;   // N of /dev/videoN
  std::string name;  // its card label
};

// The v4l2loopback devices under sysDir/class/video4linux (those carrying the module's
// own "max_openers" attribute), by number.
std::vector<LoopbackDevice> ListLoopbackDevices(const std::string& sysDir);

class DeviceHelper {
 public:
  struct Places {
    std::string sysDir = "/sys";
    std::string modprobe = "/sbin/modprobe";
    std::string rmmod = "/sbin/rmmod";
  };

  DeviceHelper(Places places, LoopbackControl& control);

  HelperExit Run(const HelperRequest& request);

 private:
  HelperExit InstallCamera();
  HelperExit RemoveCamera();
  HelperExit InstallMonitor();
  HelperExit RemoveMonitor();

  bool ModuleLoaded(const char* module) const;
  bool ModuleAvailable(const char* module) const;
  HelperExit LoadModule(const std::vector<std::string>& modprobeArgs);
  HelperExit UnloadModule(const char* module);
  std::vector<LoopbackDevice> OurCameras() const;

  const Places places_;
  LoopbackControl& control_;
};

}  // namespace tolvane
