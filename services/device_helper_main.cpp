// tolvane-device-helper: the one program Tolvane runs as root (through pkexec). It takes
// one of four fixed requests and nothing else; every path it uses is fixed here, and it
// reads no environment variable, so a caller can steer it only by the request it names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/loopback_control.h"
#include "services/device_helper.h"

int main(int argc, char** argv) {
  using namespace tolvane;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  HelperRequest request;
  if (!ParseHelperArgs(args, &request)) {
    std::fprintf(stderr,
                 "usage: %s install|remove camera|monitor\n"
                 "Adds or removes Tolvane's virtual camera or virtual monitor (run by Tolvane "
                 "through pkexec).\n",
                 kDeviceHelperName);
    return static_cast<int>(HelperExit::kUsage);
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "%s: needs root; Tolvane runs it through pkexec\n", kDeviceHelperName);
    return static_cast<int>(HelperExit::kFailed);
  }
  umask(022);
  if (chdir("/") != 0) return static_cast<int>(HelperExit::kFailed);

  const DeviceHelper::Places places;  // the system's, never overridden
  auto control = CreateLoopbackControl("/dev/v4l2loopback", places.sysDir + "/module/v4l2loopback/version");
  DeviceHelper helper(places, *control);
  return static_cast<int>(helper.Run(request));
}
