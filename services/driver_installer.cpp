#include "services/driver_installer.h"

#include <sys/stat.h>

#include <utility>

#include "platform/sys/system_info.h"
#include "platform/sys/trace.h"
#include "platform/sys/wow64.h"

#ifndef TOLVANE_DEVICE_HELPER_PATH
#define TOLVANE_DEVICE_HELPER_PATH "/usr/libexec/tolvane/tolvane-device-helper"
#endif

namespace tolvane {
namespace {

bool DeviceOfKind(DriverKind kind, HelperDevice* device) {
  if (kind == DriverKind::kAudio) return false;
  *device = kind == DriverKind::kCamera ? HelperDevice::kCamera : HelperDevice::kMonitor;
  return true;
}

bool KindOfId(const std::string& id, DriverKind* kind) {
  if (id == kMonitorHardwareId) {
    *kind = DriverKind::kMonitor;
  } else if (id == kCameraHardwareId) {
    *kind = DriverKind::kCamera;
  } else if (id == kAudioHardwareId) {
    *kind = DriverKind::kAudio;
  } else {
    return false;
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// argv is {helper, verb, device}.
void TraceOutcome(const std::vector<std::string>& argv, const ElevatedResult& r) {
  const char* verb = argv[1].c_str();
  const char* device = argv[2].c_str();
  if (ModuleNotAvailable(r)) {
    Trace("drivers: %s %s: the helper found no kernel module for the running kernel", verb,
          device);
    return;
  }
  if (r.outcome == ElevatedOutcome::kFailed &&
      r.exit_status == static_cast<int>(HelperExit::kCannotAddDevice)) {
    Trace("drivers: %s %s: %s", verb, device, kLoopbackCannotAddText);
    return;
  }
  Trace("drivers: %s %s -> outcome %d, status %d", verb, device, static_cast<int>(r.outcome),
        r.exit_status);
}

}  // namespace

std::string DeviceHelperPath() { return TOLVANE_DEVICE_HELPER_PATH; }

std::string ProgramFolder() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

DriverInstaller::DriverInstaller(std::string hardware_id, ElevatedRunner& runner,
                                 std::string helper_path, bool legacy_system)
    : hardware_id_(std::move(hardware_id)),
      runner_(runner),
      helper_(std::move(helper_path)),
      legacy_system_(legacy_system) {
  IsRunningOnWow64();  // settled once, before any installation asks for it
}

std::vector<std::string> DriverInstaller::InstallArgs(DriverKind kind) const {
  HelperDevice device;
  if (!DeviceOfKind(kind, &device)) return {};
  std::vector<std::string> argv{helper_};
  for (std::string& a : HelperArgs({HelperVerb::kInstall, device})) argv.push_back(std::move(a));
  return argv;
}

std::vector<std::string> DriverInstaller::RemoveArgs() const {
  DriverKind kind;
  HelperDevice device;
  if (!KindOfId(hardware_id_, &kind) || !DeviceOfKind(kind, &device)) return {};
  std::vector<std::string> argv{helper_};
  for (std::string& a : HelperArgs({HelperVerb::kRemove, device})) argv.push_back(std::move(a));
  return argv;
}

ElevatedResult DriverInstaller::RunHelper(const std::vector<std::string>& argv) {
  if (legacy_system_ || argv.size() != 3) return {};
  if (!IsRegularFile(helper_)) {
    Trace("drivers: %s %s: %s is not installed; install the tolvane package, or run "
          "`cmake --install` as root, to add virtual devices",
          argv[1].c_str(), argv[2].c_str(), helper_.c_str());
    return {};
  }
  const ElevatedResult r = runner_.Run(argv);
  TraceOutcome(argv, r);
  return r;
}

ElevatedResult DriverInstaller::InstallMonitorDriver() {
  return RunHelper(InstallArgs(DriverKind::kMonitor));
}

ElevatedResult DriverInstaller::InstallCameraDriver() {
  return RunHelper(InstallArgs(DriverKind::kCamera));
}

ElevatedResult DriverInstaller::InstallAudioDriver() {
  if (legacy_system_) return {};
  if (!audio_maker_) {
    Trace("drivers: nothing makes the BYOM audio device");
    return {};
  }
  const ElevatedResult r = audio_maker_();
  Trace("drivers: make the BYOM audio device -> outcome %d", static_cast<int>(r.outcome));
  return r;
}

ElevatedResult DriverInstaller::RemoveDevice() {
  if (RemoveArgs().empty()) Trace("drivers: no device of %s to remove as root", hardware_id_.c_str());
  return RunHelper(RemoveArgs());
}

ElevatedResult DriverInstaller::Reinstall(DriverKind kind, const std::atomic<bool>* stop) {
  if (kind == DriverKind::kAudio) return InstallAudioDriver();
  const ElevatedResult removed = RemoveDevice();
  if (removed.outcome == ElevatedOutcome::kRefused ||
      removed.outcome == ElevatedOutcome::kNotStarted || (stop != nullptr && stop->load())) {
    return removed;
  }
  return kind == DriverKind::kCamera ? InstallCameraDriver() : InstallMonitorDriver();
}

}  // namespace tolvane
