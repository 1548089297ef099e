#pragma once

#include <atomic>
#include <string>

#include "services/driver_installer.h"
#include "services/kernel_modules.h"

namespace tolvane {

// Where the guard looks; the system's unless a test says otherwise.
struct DeviceInstallPlaces {
  ModulePlaces modules;
  std::string devDir = "/dev";
  // Where refusals are remembered; empty: among the user's private records.
  std::string recordFolder;
  // Tells one boot from the next where the records outlive the login session.
  std::string bootIdFile = "/proc/sys/kernel/random/boot_id";
};

// Asks for the administrator's password only where the root helper can succeed. Before
// anything runs it looks, as the user, whether the device's kernel module exists for the
// running kernel and whether our device is there already; after a refusal, a dismissed
// prompt or a failure it asks nothing more for that device in the login session.
class DeviceInstallGuard {
 public:
  enum class Step { kNone, kInstall, kRemoveAndInstall };
  struct Plan {
    Step step = Step::kNone;
    std::string missing;  // with kNone: what is missing; empty when the device is there
  };

  explicit DeviceInstallGuard(DeviceInstallPlaces places = DeviceInstallPlaces());

  // What one installation of the camera or the monitor needs. A removal first wherever our
  // camera is listed: the caller asks only once its own probe found no camera to use, so a
  // listed one is taken as broken.
  Plan PlanFor(DriverKind kind) const;
  // Whether a request for `kind` was refused or failed earlier in this login session.
  bool Declined(DriverKind kind) const;
  // Runs what the plan needs through `installer` and remembers a refusal or a failure, but
  // not a prompt that the program's end (`stop`) dismissed. The audio device, which needs
  // no root, goes straight through.
  ElevatedResult Install(DriverInstaller& installer, DriverKind kind,
                         const std::atomic<bool>* stop = nullptr);

 private:
  std::string RecordPath(DriverKind kind) const;
  std::string BootId() const;
  void Remember(DriverKind kind, const ElevatedResult& result) const;

  const DeviceInstallPlaces places_;
};

}  // namespace tolvane
