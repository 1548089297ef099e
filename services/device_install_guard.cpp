#include "services/device_install_guard.h"

#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "platform/sys/private_records.h"
#include "platform/sys/trace.h"
#include "services/device_helper.h"

namespace tolvane {
namespace {

const char* DeviceName(DriverKind kind) {
  return kind == DriverKind::kCamera ? "camera" : "monitor";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

DeviceInstallGuard::DeviceInstallGuard(DeviceInstallPlaces places) : places_(std::move(places)) {}

DeviceInstallGuard::Plan DeviceInstallGuard::PlanFor(DriverKind kind) const {
  const char* module = kind == DriverKind::kCamera ? kLoopbackModule : kEvdiModule;
  const std::string& sys = places_.modules.sysDir;
  if (kind == DriverKind::kCamera && !OurLoopbackDevices(sys).empty()) {
    return {Step::kRemoveAndInstall, ""};
  }
  const ModuleState state = FindModule(places_.modules, module);
  if (state == ModuleState::kAvailable) return {Step::kInstall, ""};
  if (state != ModuleState::kLoaded) {
    return {Step::kNone, MissingModuleText(places_.modules, module, state)};
  }
  if (kind == DriverKind::kMonitor) {
    // A device of any evdi user will do: the monitor is plugged into it without root.
    return EvdiDeviceCount(sys) > 0 ? Plan{Step::kNone, ""} : Plan{Step::kInstall, ""};
  }
  return Exists(places_.devDir + "/v4l2loopback") ? Plan{Step::kInstall, ""}
                                                  : Plan{Step::kNone, kLoopbackCannotAddText};
}

std::string DeviceInstallGuard::RecordPath(DriverKind kind) const {
  const std::string name = std::string("declined-") + DeviceName(kind);
  if (!places_.recordFolder.empty()) return places_.recordFolder + "/" + name;
  return PrivateRecordPath("tolvane-" + name, name);
}

std::string DeviceInstallGuard::BootId() const {
  std::ifstream in(places_.bootIdFile);
  std::string id;
  std::getline(in, id);
  return id;
}

bool DeviceInstallGuard::Declined(DriverKind kind) const {
  const std::string record = ReadPrivateRecord(RecordPath(kind));
  return !record.empty() && record.substr(0, record.find('\n')) == BootId();
}

void DeviceInstallGuard::Remember(DriverKind kind, const ElevatedResult& result) const {
  const std::string text = BootId() + "\n" +
                           (result.outcome == ElevatedOutcome::kRefused ? "refused" : "failed") +
                           " " + std::to_string(result.exit_status) + "\n";
  if (!WritePrivateRecord(RecordPath(kind), text)) {
    Trace("drivers: no private folder to remember the %s's refusal in", DeviceName(kind));
  }
}

ElevatedResult DeviceInstallGuard::Install(DriverInstaller& installer, DriverKind kind,
                                           const std::atomic<bool>* stop) {
  if (kind == DriverKind::kAudio) return installer.Reinstall(kind, stop);
  const char* device = DeviceName(kind);
  const Plan plan = PlanFor(kind);
  if (plan.step == Step::kNone) {
    if (plan.missing.empty()) {
      Trace("drivers: the %s's module and device are there; nothing to install", device);
    } else {
      Trace("drivers: no virtual %s: %s", device, plan.missing.c_str());
    }
    return {};
  }
  if (Declined(kind)) {
    Trace("drivers: the %s was refused or failed earlier in this session; not asked again",
          device);
    return {};
  }
  const ElevatedResult result =
      plan.step == Step::kRemoveAndInstall ? installer.Reinstall(kind, stop)
      : kind == DriverKind::kCamera        ? installer.InstallCameraDriver()
                                           : installer.InstallMonitorDriver();
  const bool dismissedByUs = stop != nullptr && stop->load();
  if (!dismissedByUs && (result.outcome == ElevatedOutcome::kRefused ||
                         result.outcome == ElevatedOutcome::kFailed)) {
    Remember(kind, result);
  }
  return result;
}

}  // namespace tolvane
