#include "tests/support/fake_device_system.h"

#include <stdlib.h>

#include <fstream>

#include "tests/support/fake_pkexec.h"

namespace tolvane::test {

FakeDeviceSystem::FakeDeviceSystem() {
  char tmpl[] = "/tmp/tolvane-devices-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  MakeFolders(dir_ + "/sys/module");
  MakeFolders(dir_ + "/sys/class/video4linux");
  MakeFolders(dir_ + "/lib/modules/" + kRelease);
  MakeFolders(dir_ + "/usr/src");
  MakeFolders(dir_ + "/dev");
  Write(dir_ + "/lib/modules/" + kRelease + "/modules.dep",
        "kernel/drivers/media/v4l2-core/videodev.ko.xz: kernel/drivers/media/mc/mc.ko.xz\n");
  Reboot();
}

FakeDeviceSystem::~FakeDeviceSystem() { RemoveTree(dir_); }

DeviceInstallPlaces FakeDeviceSystem::Places() const {
  DeviceInstallPlaces places;
  places.modules.sysDir = dir_ + "/sys";
  places.modules.modulesDir = dir_ + "/lib/modules";
  places.modules.sourceDir = dir_ + "/usr/src";
  places.modules.release = kRelease;
  places.devDir = dir_ + "/dev";
  places.recordFolder = dir_ + "/records";
  places.bootIdFile = dir_ + "/boot_id";
  return places;
}

void FakeDeviceSystem::Write(const std::string& path, const std::string& text) const {
  std::ofstream(path, std::ios::app) << text;
}

void FakeDeviceSystem::InstallModule(const char* module) {
  Write(dir_ + "/lib/modules/" + kRelease + "/modules.dep",
        std::string("updates/dkms/") + module + ".ko.xz: kernel/drivers/media/v4l2-core/"
        "videodev.ko.xz\n");
}

void FakeDeviceSystem::DkmsSourceOnly(const char* module) {
  MakeFolders(dir_ + "/usr/src/" + module + "-0.12.7");
}

void FakeDeviceSystem::LoadModule(const char* module) {
  MakeFolders(dir_ + "/sys/module/" + module);
}

void FakeDeviceSystem::AddLoopbackControl() { Write(dir_ + "/dev/v4l2loopback", ""); }

void FakeDeviceSystem::AddOurCamera(bool withNode) {
  const std::string node = dir_ + "/sys/class/video4linux/video7";
  MakeFolders(node);
  Write(node + "/name", "BYOM-Camera\n");
  Write(node + "/max_openers", "10\n");
  if (withNode) Write(dir_ + "/dev/video7", "");
}

void FakeDeviceSystem::SetEvdiDevices(int count) {
  MakeFolders(dir_ + "/sys/devices/evdi");
  std::ofstream(dir_ + "/sys/devices/evdi/count", std::ios::trunc) << count << "\n";
}

void FakeDeviceSystem::Reboot() {
  std::ofstream(dir_ + "/boot_id", std::ios::trunc)
      << "5b0c2a4e-0000-4000-8000-00000000000" << ++boots_ << "\n";
}

}  // namespace tolvane::test
