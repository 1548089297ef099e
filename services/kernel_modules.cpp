#include "services/kernel_modules.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>

namespace tolvane {
namespace {

std::string ReleaseOf(const ModulePlaces& places) {
  return places.release.empty() ? RunningKernelRelease() : places.release;
}

// Whether a modules.dep line lists the module: "<path>/<name>.ko[.xz|.zst|.gz]: deps".
bool ListsModule(const std::string& line, const std::string& module) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  const std::string path = line.substr(0, colon);
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t ko = file.find(".ko");
  if (ko == std::string::npos) return false;
  std::string name = file.substr(0, ko);
  // modprobe takes '-' and '_' in module names alike.
  for (char& c : name) c = c == '-' ? '_' : c;
  return name == module;
}

bool InModulesDep(const ModulePlaces& places, const char* module) {
  std::string wanted(module);
  for (char& c : wanted) c = c == '-' ? '_' : c;
  std::ifstream in(places.modulesDir + "/" + ReleaseOf(places) + "/modules.dep");
  for (std::string line; std::getline(in, line);) {
    if (ListsModule(line, wanted)) return true;
  }
  return false;
}

// "/usr/src/<module>-<version>", as DKMS packages install it.
bool HasDkmsSource(const ModulePlaces& places, const char* module) {
  DIR* dir = opendir(places.sourceDir.c_str());
  if (dir == nullptr) return false;
  const std::string prefix = std::string(module) + "-";
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

std::string RunningKernelRelease() {
  struct utsname name {};
  return uname(&name) == 0 ? std::string(name.release) : std::string();
}

bool ModuleLoaded(const std::string& sysDir, const char* module) {
  struct stat st {};
  return stat((sysDir + "/module/" + module).c_str(), &st) == 0;
}

ModuleState FindModule(const ModulePlaces& places, const char* module) {
  if (ModuleLoaded(places.sysDir, module)) return ModuleState::kLoaded;
  if (InModulesDep(places, module)) return ModuleState::kAvailable;
  return HasDkmsSource(places, module) ? ModuleState::kNotBuilt : ModuleState::kNotInstalled;
}

std::string MissingModuleText(const ModulePlaces& places, const char* module, ModuleState state) {
  const std::string release = ReleaseOf(places);
  if (state == ModuleState::kNotBuilt) {
    return std::string("the ") + module + " module is not built for the running kernel " + release +
           ": " + ModulePackage(module) + " is installed, but DKMS needs the kernel headers " +
           "(Debian: linux-headers-" + release + ") to build it";
  }
  if (state == ModuleState::kNotInstalled) {
    return std::string("the ") + module + " module is not installed (Debian: " +
           ModulePackage(module) + ")";
  }
  return std::string("modprobe finds no usable ") + module + " module for the running kernel " +
         release;
}

const char* ModulePackage(const char* module) {
  return std::strcmp(module, "evdi") == 0 ? "evdi-dkms" : "v4l2loopback-dkms";
}

}  // namespace tolvane
