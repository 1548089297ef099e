// The root helper: only its four requests are taken, each runs its fixed module command,
// the camera's removal never touches another program's loopback device, and the monitor's
// never unloads an evdi another program loaded. The system is a fake sysfs and module tree
// in a private folder, with stand-ins for modprobe and rmmod that record their arguments
// and act on it as the kernel would, and a fake control node.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/fixed_program.h"
#include "platform/sys/loopback_control.h"
#include "services/device_helper.h"
#include "tests/support/fake_pkexec.h"
#include "tests/support/run_command.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

Lines ReadLines(const std::string& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Acts on the fake sysfs as the module's control node would.
class FakeControl : public LoopbackControl {
 public:
  explicit FakeControl(std::string classDir) : classDir_(std::move(classDir)) {}

  bool Present() const override { return present; }

  int AddDevice(const std::string& label, bool exclusiveCaps) override {
    calls.push_back("add " + label + (exclusiveCaps ? " exclusive" : ""));
    int n = 0;
    while (Exists(classDir_ + "/video" + std::to_string(n))) ++n;
    const std::string node = classDir_ + "/video" + std::to_string(n);
    test::MakeFolders(node);
    WriteFile(node + "/name", label + "\n");
    WriteFile(node + "/max_openers", "10\n");
    return n;
  }

  bool RemoveDevice(int number) override {
    calls.push_back("remove " + std::to_string(number));
    const std::string node = classDir_ + "/video" + std::to_string(number);
    if (!Exists(node + "/max_openers")) return false;
    test::RemoveTree(node);
    return true;
  }

  Lines calls;
  bool present = true;  // releases before 0.13 have no control node

 private:
  const std::string classDir_;
};

class FakeSystem {
 public:
  FakeSystem() {
    char tmpl[] = "/tmp/tolvane-sys-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    test::MakeFolders(ClassDir());
    test::MakeFolders(dir_ + "/sys/module");
    test::MakeFolders(dir_ + "/run");
    // A module is "available" when its marker exists; "busy" makes rmmod refuse.
    test::WriteExecutable(dir_ + "/modprobe",
                          "#!/bin/sh\n"
                          "d=$(dirname \"$0\")\n"
                          "echo \"modprobe $*\" >> \"$d/log\"\n"
                          "env > \"$d/env\"\n"
                          "if [ \"$1\" = --dry-run ]; then [ -e \"$d/available-$3\" ]; exit $?; fi\n"
                          "[ -e \"$d/available-$1\" ] && [ ! -e \"$d/broken\" ] || exit 1\n"
                          "m=$1; shift\n"
                          "mkdir -p \"$d/sys/module/$m\"; echo 0 > \"$d/sys/module/$m/refcnt\"\n"
                          "if [ \"$m\" = evdi ]; then\n"
                          "  mkdir -p \"$d/sys/devices/evdi\"; echo 1 > \"$d/sys/devices/evdi/count\"\n"
                          "fi\n"
                          "[ \"$m\" = v4l2loopback ] || exit 0\n"
                          "label=\n"
                          "for a in \"$@\"; do case $a in card_label=*) label=${a#card_label=};; esac; done\n"
                          "n=0; while [ -e \"$d/sys/class/video4linux/video$n\" ]; do n=$((n+1)); done\n"
                          "v=\"$d/sys/class/video4linux/video$n\"; mkdir -p \"$v\"\n"
                          "echo \"$label\" > \"$v/name\"; echo 10 > \"$v/max_openers\"\n");
    test::WriteExecutable(dir_ + "/rmmod",
                          "#!/bin/sh\n"
                          "d=$(dirname \"$0\")\n"
                          "echo \"rmmod $*\" >> \"$d/log\"\n"
                          "[ -e \"$d/busy-$1\" ] && exit 1\n"
                          "rm -rf \"$d/sys/module/$1\"\n"
                          "[ \"$1\" = evdi ] && rm -rf \"$d/sys/devices/evdi\"\n"
                          "[ \"$1\" = v4l2loopback ] || exit 0\n"
                          "for v in \"$d\"/sys/class/video4linux/video*; do\n"
                          "  [ -e \"$v/max_openers\" ] && rm -rf \"$v\"\n"
                          "done\n"
                          "exit 0\n");
  }
  ~FakeSystem() { test::RemoveTree(dir_); }

  DeviceHelper::Places Places() const {
    DeviceHelper::Places places;
    places.sysDir = dir_ + "/sys";
    places.modprobe = dir_ + "/modprobe";
    places.rmmod = dir_ + "/rmmod";
    places.modulesDir = dir_ + "/lib/modules";
    places.sourceDir = dir_ + "/usr/src";
    places.runDir = dir_ + "/run/tolvane";
    return places;
  }
  std::string ClassDir() const { return dir_ + "/sys/class/video4linux"; }
  const std::string& dir() const { return dir_; }

  void Available(const char* module) { WriteFile(dir_ + "/available-" + module, ""); }
  // A program holds a device of the module: its reference count is up and rmmod refuses.
  void Busy(const char* module) {
    WriteFile(dir_ + "/busy-" + module, "");
    if (ModuleLoaded(module)) WriteFile(dir_ + "/sys/module/" + module + "/refcnt", "1\n");
  }
  void Idle(const char* module) {
    unlink((dir_ + "/busy-" + module).c_str());
    if (ModuleLoaded(module)) WriteFile(dir_ + "/sys/module/" + module + "/refcnt", "0\n");
  }
  void Broken() { WriteFile(dir_ + "/broken", ""); }
  // Loaded by another program (at boot, or by another tool), idle.
  void Loaded(const char* module) {
    test::MakeFolders(dir_ + "/sys/module/" + module);
    WriteFile(dir_ + "/sys/module/" + module + "/refcnt", "0\n");
  }
  // The module's DKMS source is installed, but nothing was built for this kernel.
  void DkmsSourceOnly(const char* module) { test::MakeFolders(dir_ + "/usr/src/" + std::string(module) + "-1.0"); }
  // A video node; a loopback one carries the module's own attribute.
  void Node(int number, const std::string& name, bool loopback) {
    const std::string node = ClassDir() + "/video" + std::to_string(number);
    test::MakeFolders(node);
    WriteFile(node + "/name", name + "\n");
    if (loopback) WriteFile(node + "/max_openers", "10\n");
  }
  bool HasNode(int number) const { return Exists(ClassDir() + "/video" + std::to_string(number)); }
  bool ModuleLoaded(const char* module) const { return Exists(dir_ + "/sys/module/" + module); }
  Lines Log() const { return ReadLines(dir_ + "/log"); }

 private:
  std::string dir_;
};

HelperExit RunHelper(FakeSystem& sys, FakeControl& control, HelperVerb verb, HelperDevice device) {
  DeviceHelper helper(sys.Places(), control);
  return helper.Run({verb, device});
}

TEST(DeviceHelperArgs, OnlyTheFourRequestsSpeltExactly) {
  const std::vector<std::vector<std::string>> good = {
      {"install", "camera"}, {"remove", "camera"}, {"install", "monitor"}, {"remove", "monitor"}};
  for (const auto& args : good) {
    HelperRequest r;
    ASSERT_TRUE(ParseHelperArgs(args, &r)) << args[0] << " " << args[1];
    EXPECT_EQ(HelperArgs(r), args);
  }
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"install"},
      {"camera"},
      {"install", "camera", "extra"},
      {"install", "camera", "card_label=x"},
      {"Install", "camera"},
      {"install", "Camera"},
      {"install", "audio"},
      {"load", "camera"},
      {"install ", "camera"},
      {"install", "camera\n"},
      {"install", "../camera"},
      {"install", std::string("camera\0x", 8)},
      {"install camera"},
      {"--help"},
      {"", ""},
  };
  for (const auto& args : bad) {
    HelperRequest r;
    EXPECT_FALSE(ParseHelperArgs(args, &r)) << testing::PrintToString(args);
  }
}

// The program itself, as pkexec would start it: anything else is refused before it
// looks at the system.
TEST(DeviceHelperProgram, RefusesEverythingButItsVerbs) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"install"}, {"install", "camera", "now"}, {"install", "audio"},
      {"remove", "Monitor"}, {"--help"}, {"install", "camera;reboot"}, {"modprobe", "evdi"},
  };
  for (const auto& args : bad) {
    std::vector<std::string> argv{TOLVANE_DEVICE_HELPER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    EXPECT_EQ(test::RunCommand(argv, {}, &output), static_cast<int>(HelperExit::kUsage))
        << testing::PrintToString(args);
    EXPECT_NE(output.find("usage: tolvane-device-helper install|remove camera|monitor"),
              std::string::npos)
        << output;
  }
}

TEST(DeviceHelperCamera, RemovalLeavesAnotherProgramsLoopbackDeviceAlone) {
  FakeSystem sys;
  FakeControl control(sys.ClassDir());
  sys.Loaded("v4l2loopback");
  sys.Node(0, "Integrated Camera", /*loopback=*/false);
  sys.Node(1, "OBS Virtual Camera", /*loopback=*/true);
  sys.Node(2, kCameraLabel, /*loopback=*/true);
  sys.Node(3, "BYOM-Camera-2", /*loopback=*/true);

  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kCamera), HelperExit::kDone);
  EXPECT_EQ(control.calls, (Lines{"remove 2"}));
  EXPECT_TRUE(sys.Log().empty()) << "the module stays for the other devices";
  EXPECT_TRUE(sys.HasNode(0));
  EXPECT_TRUE(sys.HasNode(1));
  EXPECT_FALSE(sys.HasNode(2));
  EXPECT_TRUE(sys.HasNode(3));
  EXPECT_TRUE(sys.ModuleLoaded("v4l2loopback"));

  // Installing again adds ours beside theirs through the control node (0.13 and later),
  // with exclusive caps, without a reload.
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kCamera), HelperExit::kDone);
  EXPECT_EQ(control.calls, (Lines{"remove 2", "add BYOM-Camera exclusive"}));
  EXPECT_TRUE(sys.Log().empty());
  EXPECT_EQ(ListLoopbackDevices(sys.Places().sysDir).size(), 3u);
}

TEST(DeviceHelperCamera, TheModuleGoesOnlyWhenOursIsTheLastLoopbackDevice) {
  FakeSystem sys;
  FakeControl control(sys.ClassDir());
  sys.Available("v4l2loopback");
  sys.Node(0, "Integrated Camera", /*loopback=*/false);

  // Not loaded: the module is loaded with our one device.
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kCamera), HelperExit::kDone);
  EXPECT_EQ(sys.Log(), (Lines{"modprobe --dry-run --quiet v4l2loopback",
                              "modprobe v4l2loopback devices=1 exclusive_caps=1 "
                              "card_label=BYOM-Camera"}));
  const auto devices = ListLoopbackDevices(sys.Places().sysDir);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, kCameraLabel);

  // Ours there already: nothing to do.
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kCamera), HelperExit::kDone);
  EXPECT_EQ(sys.Log().size(), 2u);

  // Ours the only loopback device (a real camera is no loopback device): unloaded.
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kCamera), HelperExit::kDone);
  EXPECT_EQ(sys.Log().back(), "rmmod v4l2loopback");
  EXPECT_FALSE(sys.ModuleLoaded("v4l2loopback"));
  EXPECT_TRUE(sys.HasNode(0));
  EXPECT_TRUE(control.calls.empty());

  // Nothing of ours left: nothing runs.
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kCamera), HelperExit::kDone);
  EXPECT_EQ(sys.Log().size(), 3u);
}

std::string Release() {
  struct utsname name {};
  uname(&name);
  return name.release;
}

// What the helper says on its standard error.
std::string SaidBy(const std::function<void()>& run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

TEST(DeviceHelperCamera, FailuresAreToldApart) {
  const struct {
    const char* label;
    bool dkmsSource;
    std::string said;
  } missing[] = {
      {"no package", false,
       "tolvane-device-helper: the v4l2loopback module is not installed (Debian: "
       "v4l2loopback-dkms)\n"},
      {"package without a build for this kernel", true,
       "tolvane-device-helper: the v4l2loopback module is not built for the running kernel " +
           Release() + ": v4l2loopback-dkms is installed, but DKMS needs the kernel headers "
           "(Debian: linux-headers-" + Release() + ") to build it\n"},
  };
  for (const auto& c : missing) {
    FakeSystem sys;
    FakeControl control(sys.ClassDir());
    if (c.dkmsSource) sys.DkmsSourceOnly("v4l2loopback");
    HelperExit exit = HelperExit::kDone;
    EXPECT_EQ(SaidBy([&] { exit = RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kCamera); }),
              c.said)
        << c.label;
    EXPECT_EQ(exit, HelperExit::kModuleNotAvailable) << c.label;
    EXPECT_EQ(sys.Log(), (Lines{"modprobe --dry-run --quiet v4l2loopback"})) << c.label;
  }
  {
    FakeSystem sys;  // the module is there but does not load
    FakeControl control(sys.ClassDir());
    sys.Available("v4l2loopback");
    sys.Broken();
    EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kCamera), HelperExit::kFailed);
  }
  {
    FakeSystem sys;  // a program holds our camera open: the module stays
    FakeControl control(sys.ClassDir());
    sys.Loaded("v4l2loopback");
    sys.Node(4, kCameraLabel, true);
    sys.Busy("v4l2loopback");
    EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kCamera), HelperExit::kFailed);
    EXPECT_TRUE(sys.HasNode(4));
  }
}

// Debian 12's v4l2loopback (0.12.7) has no control node (/dev/v4l2loopback) and no
// sysfs version file: loaded by another program, it cannot be given our device, and the
// helper says so in a status of its own, loading, unloading and adding nothing.
TEST(DeviceHelperCamera, AModuleWithoutControlNodeLoadedByAnotherProgramIsSaidToBeSo) {
  FakeSystem sys;
  FakeControl control(sys.ClassDir());
  control.present = false;
  sys.Available("v4l2loopback");
  sys.Loaded("v4l2loopback");
  sys.Node(0, "OBS Virtual Camera", /*loopback=*/true);
  HelperExit exit = HelperExit::kDone;
  EXPECT_EQ(SaidBy([&] { exit = RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kCamera); }),
            std::string("tolvane-device-helper: the loaded v4l2loopback cannot add a device; it was "
                        "loaded by another program\n"));
  EXPECT_EQ(exit, HelperExit::kCannotAddDevice);
  EXPECT_EQ(static_cast<int>(exit), 3);
  EXPECT_TRUE(control.calls.empty());
  EXPECT_TRUE(sys.Log().empty());
  EXPECT_EQ(ListLoopbackDevices(sys.Places().sysDir).size(), 1u) << "theirs stays alone";
  // Not loaded yet, the same release is loaded with our device as a parameter.
  FakeSystem fresh;
  FakeControl none(fresh.ClassDir());
  none.present = false;
  fresh.Available("v4l2loopback");
  EXPECT_EQ(RunHelper(fresh, none, HelperVerb::kInstall, HelperDevice::kCamera), HelperExit::kDone);
  EXPECT_EQ(OurLoopbackDevices(fresh.Places().sysDir).size(), 1u);
}

TEST(DeviceHelperMonitor, LoadsAndUnloadsItsOwnEvdiWithFixedParameters) {
  FakeSystem sys;
  FakeControl control(sys.ClassDir());
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor),
            HelperExit::kModuleNotAvailable);
  sys.Available("evdi");
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor), HelperExit::kDone);
  EXPECT_EQ(EvdiDeviceCount(sys.Places().sysDir), 1);
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor), HelperExit::kDone);
  sys.Busy("evdi");
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kMonitor), HelperExit::kFailed);
  EXPECT_TRUE(sys.ModuleLoaded("evdi"));
  sys.Idle("evdi");
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kMonitor), HelperExit::kDone);
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kMonitor), HelperExit::kDone);
  EXPECT_EQ(sys.Log(), (Lines{"modprobe --dry-run --quiet evdi",
                              "modprobe --dry-run --quiet evdi",
                              "modprobe evdi initial_device_count=1",
                              "rmmod evdi"}))
      << "a monitor in use is never unloaded";
  EXPECT_FALSE(sys.ModuleLoaded("evdi"));
  EXPECT_FALSE(Exists(sys.Places().runDir + "/loaded-evdi")) << "the note goes with the module";
  EXPECT_TRUE(control.calls.empty());
}

// The helper unloads evdi only when its own note says it loaded this very load: not one
// another program loaded, not one whose note is left from an earlier load, not through a
// note someone could have planted. Each case ends with the module loaded and no rmmod.
TEST(DeviceHelperMonitor, AnEvdiAnotherProgramLoadedStays) {
  const struct {
    const char* label;
    std::function<void(FakeSystem&)> arrange;
  } cases[] = {
      {"loaded at boot", [](FakeSystem& sys) { sys.Loaded("evdi"); }},
      {"note of an earlier load",
       [](FakeSystem& sys) {
         sys.Loaded("evdi");
         test::MakeFolders(sys.Places().runDir);
         WriteFile(sys.Places().runDir + "/loaded-evdi", "0:12345\n");
       }},
      {"note folder others may write",
       [&](FakeSystem& sys) {
         sys.Available("evdi");
         FakeControl control(sys.ClassDir());
         ASSERT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor),
                   HelperExit::kDone);
         chmod(sys.Places().runDir.c_str(), 0777);
       }},
      {"note replaced by a link",
       [&](FakeSystem& sys) {
         sys.Available("evdi");
         FakeControl control(sys.ClassDir());
         ASSERT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor),
                   HelperExit::kDone);
         const std::string note = sys.Places().runDir + "/loaded-evdi";
         ASSERT_EQ(rename(note.c_str(), (note + ".real").c_str()), 0);
         ASSERT_EQ(symlink((note + ".real").c_str(), note.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    FakeControl control(sys.ClassDir());
    c.arrange(sys);
    const size_t before = sys.Log().size();
    EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kMonitor), HelperExit::kDone)
        << c.label;
    EXPECT_TRUE(sys.ModuleLoaded("evdi")) << c.label;
    EXPECT_EQ(sys.Log().size(), before) << c.label << ": nothing unloaded";
  }
}

// Loaded by another program with no device left, evdi is given one more through its own
// "add" attribute, never reloaded.
TEST(DeviceHelperMonitor, AnEvdiWithoutDevicesIsGivenOne) {
  FakeSystem sys;
  FakeControl control(sys.ClassDir());
  sys.Available("evdi");
  sys.Loaded("evdi");
  test::MakeFolders(sys.Places().sysDir + "/devices/evdi");
  WriteFile(sys.Places().sysDir + "/devices/evdi/count", "0\n");
  WriteFile(sys.Places().sysDir + "/devices/evdi/add", "");
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor), HelperExit::kDone);
  EXPECT_EQ(ReadLines(sys.Places().sysDir + "/devices/evdi/add"), (Lines{"1"}));
  EXPECT_TRUE(sys.Log().empty());
}

// The module commands see none of the caller's environment (modprobe runs the install
// commands of its configuration through a shell).
TEST(DeviceHelperMonitor, ModuleCommandsGetAFixedEnvironment) {
  FakeSystem sys;
  FakeControl control(sys.ClassDir());
  sys.Available("evdi");
  setenv("TOLVANE_LEAK_PROBE", "1", 1);
  setenv("MODPROBE_OPTIONS", "--config=/tmp/evil", 1);
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor), HelperExit::kDone);
  unsetenv("TOLVANE_LEAK_PROBE");
  unsetenv("MODPROBE_OPTIONS");
  Lines env = ReadLines(sys.dir() + "/env");
  for (auto it = env.begin(); it != env.end();) {
    // What the shell adds by itself.
    it = it->rfind("PWD=", 0) == 0 || it->rfind("SHLVL=", 0) == 0 || it->rfind("_=", 0) == 0
             ? env.erase(it)
             : it + 1;
  }
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (Lines{"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
  EXPECT_EQ(RunFixedProgram({"modprobe", "evdi"}), -1) << "never a search through PATH";
}

// The control node's ABI by the version the module reports. Releases up to 0.12.7 have no
// control node at all (see AModuleWithoutControlNodeLoadedByAnotherProgramIsSaidToBeSo);
// the older ABI is that of the development snapshots before 0.13 that had one. A version
// that cannot be read is tried with both, the newer first.
TEST(LoopbackControl, TheRecordAndRequestsOfEachModuleRelease) {
  using Abi = LoopbackControlAbi;
  const struct {
    const char* version;
    std::vector<Abi> abis;
  } versions[] = {
      {"0.12.5\n", {Abi::kBefore013}},
      {"0.13.2", {Abi::kFrom013}},
      {"0.15.0", {Abi::kFrom013}},
      {"", {Abi::kFrom013, Abi::kBefore013}},
  };
  for (const auto& v : versions) EXPECT_EQ(LoopbackAbisForVersion(v.version), v.abis) << v.version;
  struct Case {
    const char* label;
    Abi abi;
    unsigned long add, remove;
    size_t size, capsFlag;
  };
  const Case cases[] = {
      {"before 0.13", Abi::kBefore013, 0x4C80, 0x4C81, 64, 48},
      {"from 0.13", Abi::kFrom013, 0x40487E01, 0x40047E02, 72, 68},
  };
  for (const Case& c : cases) {
    const LoopbackControlAbi abi = c.abi;
    EXPECT_EQ(LoopbackAddRequest(abi), c.add) << c.label;
    EXPECT_EQ(LoopbackRemoveRequest(abi), c.remove) << c.label;
    for (const bool exclusive : {true, false}) {
      const std::vector<uint8_t> record = LoopbackAddRecord(abi, kCameraLabel, exclusive);
      ASSERT_EQ(record.size(), c.size) << c.label;
      int32_t word[2];
      std::memcpy(word, record.data(), sizeof word);
      EXPECT_EQ(word[0], -1) << "the module picks the number";
      EXPECT_EQ(word[1], -1);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 8)), "BYOM-Camera");
      int32_t announceAll = 0;
      std::memcpy(&announceAll, record.data() + c.capsFlag, sizeof announceAll);
      EXPECT_EQ(announceAll, exclusive ? 0 : 1) << c.label;
      for (size_t i = 40; i < record.size(); ++i) {
        if (i < c.capsFlag || i >= c.capsFlag + 4) {
          EXPECT_EQ(record[i], 0) << c.label << " byte " << i;
        }
      }
    }
  }
  const std::vector<uint8_t> long_label =
      LoopbackAddRecord(LoopbackControlAbi::kFrom013, std::string(40, 'x'), true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(long_label.data() + 8)), std::string(31, 'x'))
      << "cut to leave the terminating zero";
}

}  // namespace
}  // namespace tolvane
