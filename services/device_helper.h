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
inline constexpr const char* kLoopbackModule = "v4l2loopback";
inline constexpr const char* kEvdiModule = "evdi";
inline constexpr const char* kLoopbackCannotAddText =
    "the loaded v4l2loopback cannot add a device; it was loaded by another program";

// The helper's exit status, as its caller reads it.
enum class HelperExit : int {
  kDone = 0,
  kFailed = 1,
  kModuleNotAvailable = 2,  // no module for the running kernel (package or build missing)
  kCannotAddDevice = 3,     // v4l2loopback loaded by another program, without a control node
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
// Those of them labelled as ours.
std::vector<LoopbackDevice> OurLoopbackDevices(const std::string& sysDir);
// The number of evdi devices (sysDir/devices/evdi/count); 0 when unreadable.
int EvdiDeviceCount(const std::string& sysDir);

class DeviceHelper {
 public:
  struct Places {
    std::string sysDir = "/sys";
    std::string modprobe = "/sbin/modprobe";
    std::string rmmod = "/sbin/rmmod";
    std::string modulesDir = "/lib/modules";
    std::string sourceDir = "/usr/src";
    // Root's own folder, where the helper notes each module it loaded itself, so that it
    // never unloads one another program loaded. Emptied at every boot.
    std::string runDir = "/run/tolvane";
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
  HelperExit NotAvailable(const char* module) const;
  HelperExit LoadModule(const std::vector<std::string>& modprobeArgs);
  HelperExit UnloadModule(const char* module);
  std::vector<LoopbackDevice> OurCameras() const;
  HelperExit AddEvdiDevice();

  // The note of a module this helper loaded: the identity of that load (its sysfs
  // folder's inode), so a note left from an earlier load never stands for a later one.
  std::string LoadNotePath(const char* module) const;
  std::string LoadIdentity(const char* module) const;
  void NoteLoad(const char* module);
  bool WeLoaded(const char* module) const;
  // Held by a program or another module: its reference count is not 0 (or unreadable).
  bool InUse(const char* module) const;

  const Places places_;
  LoopbackControl& control_;
};

}  // namespace tolvane
