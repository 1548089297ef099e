#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/elevated_runner.h"
#include "services/device_helper.h"

// Installs and removes the virtual devices. The camera and the monitor are kernel modules,
// loaded and unloaded by our root helper run through pkexec; the BYOM audio device is the
// program's own sound-server device and needs no root. Each operation waits for its
// outcome, so a removal always ends before the installation that follows it.
namespace tolvane {

inline constexpr const char* kMonitorHardwareId = "Root\\IddMonitor";
inline constexpr const char* kAudioHardwareId = "*BYOMAudio";
inline constexpr const char* kCameraHardwareId = "Root\\BYOMCamera";

enum class DriverKind { kMonitor, kAudio, kCamera };

// Where `cmake --install` (and the package) put the helper.
std::string DeviceHelperPath();

// The folder of the running executable with a trailing '/', as UTF-8 bytes; "" if unknown.
std::string ProgramFolder();

// True when the helper ran and found no kernel module of the device for the running
// kernel (its package is missing, or DKMS did not build it for this kernel).
inline bool ModuleNotAvailable(const ElevatedResult& r) {
  return r.outcome == ElevatedOutcome::kFailed &&
         r.exit_status == static_cast<int>(HelperExit::kModuleNotAvailable);
}

// Makes the BYOM audio device; its result stands for the installation's.
using AudioDeviceMaker = std::function<ElevatedResult()>;

class DriverInstaller {
 public:
  // With `legacy_system` set (a system the devices do not support) nothing is ever run.
  DriverInstaller(std::string hardware_id, ElevatedRunner& runner,
                  std::string helper_path = DeviceHelperPath(), bool legacy_system = false);

  // Without a maker, installing the audio device starts nothing.
  void SetAudioDeviceMaker(AudioDeviceMaker maker) { audio_maker_ = std::move(maker); }

  ElevatedResult InstallMonitorDriver();
  ElevatedResult InstallAudioDriver();
  ElevatedResult InstallCameraDriver();
  // Removes the device of the stored id. The audio device has nothing to remove: its maker
  // replaces what an earlier run left.
  ElevatedResult RemoveDevice();

  // Remove the device of the id, then install the one of `kind` (the engine host asks
  // DeviceInstallGuard first whether either can succeed).
  // A removal that did not run (refused, helper missing) stops there and is returned; a
  // removal that ran and failed still lets the installation go ahead. The audio device is
  // only made. With `stop` set by the time the removal ends (the program is closing)
  // nothing more is asked of the user and the removal's result is returned.
  ElevatedResult Reinstall(DriverKind kind, const std::atomic<bool>* stop = nullptr);

  const std::string& HelperPath() const { return helper_; }
  // The argv handed to the runner; empty for the audio device, which needs no root.
  std::vector<std::string> InstallArgs(DriverKind kind) const;
  std::vector<std::string> RemoveArgs() const;

 private:
  ElevatedResult RunHelper(const std::vector<std::string>& argv);

  std::string hardware_id_;
  ElevatedRunner& runner_;
  std::string helper_;
  bool legacy_system_;
  AudioDeviceMaker audio_maker_;
};

}  // namespace tolvane
