#include "services/driver_installer.h"

#include <utility>

#include "platform/sys/system_info.h"
#include "platform/sys/trace.h"
#include "platform/sys/wow64.h"

namespace tolvane {
namespace {

const char* InfFor(DriverKind kind) {
  switch (kind) {
    case DriverKind::kMonitor: return kMonitorDriverInf;
    case DriverKind::kAudio: return kAudioDriverInf;
    case DriverKind::kCamera: return kCameraDriverInf;
  }
  return kMonitorDriverInf;
}

}  // namespace

std::string ProgramFolder() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

DriverInstaller::DriverInstaller(std::string hardware_id, ElevatedRunner& runner,
                                 std::string program_folder, bool legacy_system)
    : hardware_id_(std::move(hardware_id)),
      runner_(runner),
      folder_(std::move(program_folder)),
      legacy_system_(legacy_system) {
  IsRunningOnWow64();  // settled once, before any installation asks for it
}

std::string DriverInstaller::ToolPath() const { return folder_ + kDeviceConsoleTool; }

std::string DriverInstaller::InfPath(DriverKind kind) const { return folder_ + InfFor(kind); }

std::vector<std::string> DriverInstaller::InstallArgs(DriverKind kind) const {
  return {ToolPath(), "install", InfPath(kind), hardware_id_};
}

std::vector<std::string> DriverInstaller::RemoveArgs() const {
  return {ToolPath(), "remove", hardware_id_};
}

ElevatedResult DriverInstaller::Install(DriverKind kind) {
  if (legacy_system_ || folder_.empty()) return {};
  const ElevatedResult r = runner_.Run(InstallArgs(kind));
  Trace("drivers: install %s -> outcome %d, status %d", hardware_id_.c_str(),
        static_cast<int>(r.outcome), r.exit_status);
  return r;
}

ElevatedResult DriverInstaller::InstallMonitorDriver() { return Install(DriverKind::kMonitor); }
ElevatedResult DriverInstaller::InstallAudioDriver() { return Install(DriverKind::kAudio); }
ElevatedResult DriverInstaller::InstallCameraDriver() { return Install(DriverKind::kCamera); }

ElevatedResult DriverInstaller::RemoveDevice() {
  if (legacy_system_ || folder_.empty()) return {};
  const ElevatedResult r = runner_.Run(RemoveArgs());
  Trace("drivers: remove %s -> outcome %d, status %d", hardware_id_.c_str(),
        static_cast<int>(r.outcome), r.exit_status);
  return r;
}

ElevatedResult DriverInstaller::Reinstall(DriverKind kind, const std::atomic<bool>* stop) {
  const ElevatedResult removed = RemoveDevice();
  if (removed.outcome == ElevatedOutcome::kRefused ||
      removed.outcome == ElevatedOutcome::kNotStarted || (stop != nullptr && stop->load())) {
    return removed;
  }
  return Install(kind);
}

}  // namespace tolvane
