#pragma once

#include <string>

#include "services/device_install_guard.h"

namespace tolvane::test {

// The kernel modules and devices of a system as the program sees them without root, in a
// private folder: a module tree for one kernel release, sysfs, /dev and DKMS sources, a
// boot id, and a private folder for what the program remembers. Empty at first: no module
// is installed.
class FakeDeviceSystem {
 public:
  static constexpr const char* kRelease = "6.1.0-99-amd64";

  FakeDeviceSystem();
  ~FakeDeviceSystem();
  FakeDeviceSystem(const FakeDeviceSystem&) = delete;
  FakeDeviceSystem& operator=(const FakeDeviceSystem&) = delete;

  bool ok() const { return !dir_.empty(); }
  DeviceInstallPlaces Places() const;

  // Built for the release (listed in modules.dep, as DKMS installs it).
  void InstallModule(const char* module);
  // Its DKMS package without a build for the release (no kernel headers).
  void DkmsSourceOnly(const char* module);
  // Loaded (by whoever): it shows under /sys/module.
  void LoadModule(const char* module);
  // The v4l2loopback control node of releases from 0.13 on.
  void AddLoopbackControl();
  // A loopback device labelled "BYOM-Camera", with or without its /dev node.
  void AddOurCamera(bool withNode);
  void SetEvdiDevices(int count);
  // A new boot: what was remembered in the last one no longer counts.
  void Reboot();

 private:
  void Write(const std::string& path, const std::string& text) const;

  std::string dir_;
  int boots_ = 0;
};

}  // namespace tolvane::test
