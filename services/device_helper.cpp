#include "services/device_helper.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/sys/fixed_program.h"

namespace tolvane {
namespace {

constexpr const char* kLoopbackModule = "v4l2loopback";
constexpr const char* kEvdiModule = "evdi";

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

void Say(const char* text) { std::fprintf(stderr, "%s: %s\n", kDeviceHelperName, text); }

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

DeviceHelper::DeviceHelper(Places places, LoopbackControl& control)
    : places_(std::move(places)), control_(control) {}

HelperExit DeviceHelper::Run(const HelperRequest& request) {
  const bool install = request.verb == HelperVerb::kInstall;
  if (request.device == HelperDevice::kCamera) return install ? InstallCamera() : RemoveCamera();
  return install ? InstallMonitor() : RemoveMonitor();
}

bool DeviceHelper::ModuleLoaded(const char* module) const {
  return Exists(places_.sysDir + "/module/" + module);
}

bool DeviceHelper::ModuleAvailable(const char* module) const {
  return RunFixedProgram({places_.modprobe, "--dry-run", "--quiet", module}) == 0;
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
  std::vector<LoopbackDevice> ours;
  for (const LoopbackDevice& d : ListLoopbackDevices(places_.sysDir)) {
    if (d.name == kCameraLabel) ours.push_back(d);
  }
  return ours;
}

// Loading the module with parameters works only while it is not loaded; once another
// program loaded it, our device is added beside that program's through the control node.
HelperExit DeviceHelper::InstallCamera() {
  if (!ModuleLoaded(kLoopbackModule)) {
    if (!ModuleAvailable(kLoopbackModule)) {
      Say("the v4l2loopback module is not available (Debian: v4l2loopback-dkms)");
      return HelperExit::kModuleNotAvailable;
    }
    if (LoadModule({kLoopbackModule, "devices=1", "exclusive_caps=1",
                    std::string("card_label=") + kCameraLabel}) != HelperExit::kDone) {
      Say("loading v4l2loopback failed");
      return HelperExit::kFailed;
    }
  } else if (OurCameras().empty() && control_.AddDevice(kCameraLabel, true) < 0) {
    Say("adding a loopback device failed");
    return HelperExit::kFailed;
  }
  if (OurCameras().empty()) {
    Say("no loopback device labelled BYOM-Camera after loading");
    return HelperExit::kFailed;
  }
  return HelperExit::kDone;
}

// Only devices labelled as ours go; the module goes only when no other device is left.
HelperExit DeviceHelper::RemoveCamera() {
  const std::vector<LoopbackDevice> all = ListLoopbackDevices(places_.sysDir);
  std::vector<int> ours;
  for (const LoopbackDevice& d : all) {
    if (d.name == kCameraLabel) ours.push_back(d.number);
  }
  if (ours.empty()) return HelperExit::kDone;
  if (ours.size() == all.size()) {
    if (UnloadModule(kLoopbackModule) == HelperExit::kDone) return HelperExit::kDone;
    Say("unloading v4l2loopback failed (a program may hold the camera open)");
    return HelperExit::kFailed;
  }
  HelperExit result = HelperExit::kDone;
  for (const int number : ours) {
    if (!control_.RemoveDevice(number)) {
      Say("removing a loopback device failed (a program may hold the camera open)");
      result = HelperExit::kFailed;
    }
  }
  return result;
}

HelperExit DeviceHelper::InstallMonitor() {
  if (ModuleLoaded(kEvdiModule)) return HelperExit::kDone;
  if (!ModuleAvailable(kEvdiModule)) {
    Say("the evdi module is not available (Debian: evdi-dkms)");
    return HelperExit::kModuleNotAvailable;
  }
  if (LoadModule({kEvdiModule, "initial_device_count=1"}) != HelperExit::kDone) {
    Say("loading evdi failed");
    return HelperExit::kFailed;
  }
  return HelperExit::kDone;
}

// rmmod refuses while any evdi device is held open, so a monitor in use stays.
HelperExit DeviceHelper::RemoveMonitor() {
  if (!ModuleLoaded(kEvdiModule)) return HelperExit::kDone;
  if (UnloadModule(kEvdiModule) == HelperExit::kDone) return HelperExit::kDone;
  Say("unloading evdi failed (the virtual monitor may be in use)");
  return HelperExit::kFailed;
}

}  // namespace tolvane
