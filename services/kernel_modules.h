#pragma once

#include <string>

// What anyone may read of a kernel module: loaded, installed for the running kernel, or
// missing, and then why. Both the program (to ask for root only when the helper can
// succeed) and the root helper (to say what is missing) read it alike.
namespace tolvane {

struct ModulePlaces {
  std::string sysDir = "/sys";
  std::string modulesDir = "/lib/modules";
  std::string sourceDir = "/usr/src";  // where DKMS packages put the module's source
  std::string release;                 // empty: the running kernel's
};

enum class ModuleState {
  kLoaded,
  kAvailable,     // built for the running kernel, not loaded
  kNotBuilt,      // its DKMS source is installed, but nothing was built for this kernel
  kNotInstalled,  // its package is not installed
};

// The running kernel's release, as uname tells it.
std::string RunningKernelRelease();

bool ModuleLoaded(const std::string& sysDir, const char* module);
// Loaded, else listed in the release's modules.dep (what modprobe reads), else why not.
ModuleState FindModule(const ModulePlaces& places, const char* module);
// What is missing for a module that is neither loaded nor available, for the user:
// the package, or the kernel headers DKMS needs to build it for this kernel.
std::string MissingModuleText(const ModulePlaces& places, const char* module, ModuleState state);

// The Debian package of a module we use.
const char* ModulePackage(const char* module);

}  // namespace tolvane
