#include "platform/sys/wow64.h"

#include <sys/utsname.h>

#include <cstring>

#include "platform/sys/system_info.h"

namespace tolvane {
namespace {

int QuerySystem() {
  if (Is64BitProcess()) return 1;
  // A 32-bit build may still run on a 64-bit kernel.
  utsname u{};
  if (uname(&u) != 0) return 0;
  return std::strcmp(u.machine, "x86_64") == 0 || std::strcmp(u.machine, "aarch64") == 0 ? 1 : 0;
}

}  // namespace

int IsRunningOnWow64() {
  static const int flag = QuerySystem();
  return flag;
}

}  // namespace tolvane
