#include "services/device_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/sys/fixed_program.h"
#include "platform/sys/private_records.h"
#include "services/kernel_modules.h"

namespace tolvane {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// N of "videoN"; -1 for any other name.
int VideoNumber(const char* name) {
  const std::string s(name);
  if (s.rfind("video", 0) != 0 || s.size() == 5 || s.size() > 9) return -1;
  int n = 0;
  for (size_t i = 5; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

void Say(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kDeviceHelperName, text.c_str());
}

}  // namespace

bool ParseHelperArgs(const std::vector<std::string>& args, HelperRequest* out) {
  if (args.size() != 2) return false;
  HelperRequest r;
  if (args[0] == "install") {
    r.verb = HelperVerb::kInstall;
  } else if (args[0] == "remove") {
    r.verb = HelperVerb::kRemove;
  } else {
    return false;
  }
  if (args[1] == "camera") {
    r.device = HelperDevice::kCamera;
  } else if (args[1] == "monitor") {
    r.device = HelperDevice::kMonitor;
  } else {
    return false;
  }
  *out = r;
  return true;
}

std::vector<std::string> HelperArgs(const HelperRequest& request) {
  return {request.verb == HelperVerb::kInstall ? "install" : "remove",
          request.device == HelperDevice::kCamera ? "camera" : "monitor"};
}

std::vector<LoopbackDevice> ListLoopbackDevices(const std::string& sysDir) {
  std::vector<LoopbackDevice> found;
  const std::string classDir = sysDir + "/class/video4linux";
  DIR* dir = opendir(classDir.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    const int number = VideoNumber(entry->d_name);
    if (number < 0) continue;
    const std::string node = classDir + "/" + entry->d_name;
    if (!Exists(node + "/max_openers")) continue;  // a real camera, or another driver's
    found.push_back({number, FirstLine(node + "/name")});
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const LoopbackDevice& a, const LoopbackDevice& b) { return a.number < b.number; });
  return found;
}

std::vector<LoopbackDevice> OurLoopbackDevices(const std::string& sysDir) {
  std::vector<LoopbackDevice> ours;
  for (const LoopbackDevice& d : ListLoopbackDevices(sysDir)) {
    if (d.name == kCameraLabel) ours.push_back(d);
  }
  return ours;
}

int EvdiDeviceCount(const std::string& sysDir) {
  const std::string text = FirstLine(sysDir + "/devices/evdi/count");
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoi(text);
}

DeviceHelper::DeviceHelper(Places places, LoopbackControl& control)
    : places_(std::move(places)), control_(control) {}

HelperExit DeviceHelper::Run(const HelperRequest& request) {
  const bool install = request.verb == HelperVerb::kInstall;
  if (request.device == HelperDevice::kCamera) return install ? InstallCamera() : RemoveCamera();
  return install ? InstallMonitor() : RemoveMonitor();
}

bool DeviceHelper::ModuleLoaded(const char* module) const {
  return tolvane::ModuleLoaded(places_.sysDir, module);
}

bool DeviceHelper::ModuleAvailable(const char* module) const {
  return RunFixedProgram({places_.modprobe, "--dry-run", "--quiet", module}) == 0;
}

// Says truthfully what is missing: the package, or a build of it for this kernel.
HelperExit DeviceHelper::NotAvailable(const char* module) const {
  const ModulePlaces where{places_.sysDir, places_.modulesDir, places_.sourceDir, ""};
  Say(MissingModuleText(where, module, FindModule(where, module)));
  return HelperExit::kModuleNotAvailable;
}

HelperExit DeviceHelper::LoadModule(const std::vector<std::string>& modprobeArgs) {
  std::vector<std::string> argv{places_.modprobe};
  argv.insert(argv.end(), modprobeArgs.begin(), modprobeArgs.end());
  return RunFixedProgram(argv) == 0 ? HelperExit::kDone : HelperExit::kFailed;
}

HelperExit DeviceHelper::UnloadModule(const char* module) {
  return RunFixedProgram({places_.rmmod, module}) == 0 ? HelperExit::kDone : HelperExit::kFailed;
}

std::vector<LoopbackDevice> DeviceHelper::OurCameras() const {
  return OurLoopbackDevices(places_.sysDir);
}

// Loading the module with parameters works only while it is not loaded. Once another
// program loaded it, our device can only be added beside that program's through the
// control node, which releases before 0.13 (Debian 12's 0.12.7) do not have.
HelperExit DeviceHelper::InstallCamera() {
  if (!ModuleLoaded(kLoopbackModule)) {
    if (!ModuleAvailable(kLoopbackModule)) return NotAvailable(kLoopbackModule);
    if (LoadModule({kLoopbackModule, "devices=1", "exclusive_caps=1",
                    std::string("card_label=") + kCameraLabel}) != HelperExit::kDone) {
      Say("loading v4l2loopback failed");
      return HelperExit::kFailed;
    }
  } else if (OurCameras().empty()) {
    if (!control_.Present()) {
      Say(kLoopbackCannotAddText);
      return HelperExit::kCannotAddDevice;
    }
    if (control_.AddDevice(kCameraLabel, true) < 0) {
      Say("adding a loopback device failed");
      return HelperExit::kFailed;
    }
  }
  if (OurCameras().empty()) {
    Say("no loopback device labelled BYOM-Camera after loading");
    return HelperExit::kFailed;
  }
  return HelperExit::kDone;
}

// Only devices labelled as ours go; the module goes only when no other device is left.
HelperExit DeviceHelper::RemoveCamera() {
  const std::vector<LoopbackDevice> ours = OurCameras();
  if (ours.empty()) return HelperExit::kDone;
  if (ours.size() == ListLoopbackDevices(places_.sysDir).size()) {
    if (UnloadModule(kLoopbackModule) == HelperExit::kDone) return HelperExit::kDone;
    Say("unloading v4l2loopback failed (a program may hold the camera open)");
    return HelperExit::kFailed;
  }
  HelperExit result = HelperExit::kDone;
  for (const LoopbackDevice& d : ours) {
    if (!control_.RemoveDevice(d.number)) {
      Say("removing a loopback device failed (a program may hold the camera open)");
      result = HelperExit::kFailed;
    }
  }
  return result;
}

// evdi loaded by another program with no device left gets one more through its sysfs
// "add"; loaded by us, it comes with one.
HelperExit DeviceHelper::InstallMonitor() {
  if (ModuleLoaded(kEvdiModule)) {
    return EvdiDeviceCount(places_.sysDir) > 0 ? HelperExit::kDone : AddEvdiDevice();
  }
  if (!ModuleAvailable(kEvdiModule)) return NotAvailable(kEvdiModule);
  if (LoadModule({kEvdiModule, "initial_device_count=1"}) != HelperExit::kDone) {
    Say("loading evdi failed");
    return HelperExit::kFailed;
  }
  NoteLoad(kEvdiModule);
  return HelperExit::kDone;
}

HelperExit DeviceHelper::AddEvdiDevice() {
  const std::string add = places_.sysDir + "/devices/evdi/add";
  const int fd = open(add.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  // The module answers a write it cannot carry out with an error.
  const bool written = fd >= 0 && write(fd, "1", 1) == 1;
  if (fd >= 0) close(fd);
  if (written) return HelperExit::kDone;
  Say("adding an evdi device failed");
  return HelperExit::kFailed;
}

// Only a module this helper loaded goes, and never while a device of it is in use (rmmod
// would refuse too; a module that another program loaded is that program's to unload).
HelperExit DeviceHelper::RemoveMonitor() {
  if (!ModuleLoaded(kEvdiModule)) {
    unlink(LoadNotePath(kEvdiModule).c_str());
    return HelperExit::kDone;
  }
  if (!WeLoaded(kEvdiModule)) {
    Say("evdi was loaded by another program; it stays");
    return HelperExit::kDone;
  }
  if (InUse(kEvdiModule)) {
    Say("the virtual monitor is in use; evdi stays");
    return HelperExit::kFailed;
  }
  if (UnloadModule(kEvdiModule) != HelperExit::kDone) {
    Say("unloading evdi failed (the virtual monitor may be in use)");
    return HelperExit::kFailed;
  }
  unlink(LoadNotePath(kEvdiModule).c_str());
  return HelperExit::kDone;
}

std::string DeviceHelper::LoadNotePath(const char* module) const {
  return places_.runDir + "/loaded-" + module;
}

std::string DeviceHelper::LoadIdentity(const char* module) const {
  struct stat st {};
  if (stat((places_.sysDir + "/module/" + module).c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The note lies in a folder only root may write (the helper runs as root) and is never
// reached through a link, so no one else can plant a note that gets evdi unloaded.
void DeviceHelper::NoteLoad(const char* module) {
  const std::string identity = LoadIdentity(module);
  if (identity.empty()) return;
  if (!WritePrivateRecord(LoadNotePath(module), identity + "\n")) {
    Say("cannot note the module as loaded by the helper");
  }
}

bool DeviceHelper::WeLoaded(const char* module) const {
  const std::string identity = LoadIdentity(module);
  return !identity.empty() && ReadPrivateRecord(LoadNotePath(module)) == identity + "\n";
}

bool DeviceHelper::InUse(const char* module) const {
  const std::string count = FirstLine(places_.sysDir + "/module/" + module + "/refcnt");
  return count != "0";
}

}  // namespace tolvane
