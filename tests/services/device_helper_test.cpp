// The root helper: only its four requests are taken, each runs its fixed module command,
// and the camera's removal never touches another program's loopback device. The system is
// a fake sysfs in a private folder, with stand-ins for modprobe and rmmod that record
// their arguments and act on it as the kernel would, and a fake control node.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
    // A module is "available" when its marker exists; "busy" makes rmmod refuse.
    test::WriteExecutable(dir_ + "/modprobe",
                          "#!/bin/sh\n"
                          "d=$(dirname \"$0\")\n"
                          "echo \"modprobe $*\" >> \"$d/log\"\n"
                          "env > \"$d/env\"\n"
                          "if [ \"$1\" = --dry-run ]; then [ -e \"$d/available-$3\" ]; exit $?; fi\n"
                          "[ -e \"$d/available-$1\" ] && [ ! -e \"$d/broken\" ] || exit 1\n"
                          "m=$1; shift\n"
                          "mkdir -p \"$d/sys/module/$m\"\n"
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
                          "[ \"$1\" = v4l2loopback ] || exit 0\n"
                          "for v in \"$d\"/sys/class/video4linux/video*; do\n"
                          "  [ -e \"$v/max_openers\" ] && rm -rf \"$v\"\n"
                          "done\n"
                          "exit 0\n");
  }
  ~FakeSystem() { test::RemoveTree(dir_); }

  DeviceHelper::Places Places() const { return {dir_ + "/sys", dir_ + "/modprobe", dir_ + "/rmmod"}; }
  std::string ClassDir() const { return dir_ + "/sys/class/video4linux"; }
  const std::string& dir() const { return dir_; }

  void Available(const char* module) { WriteFile(dir_ + "/available-" + module, ""); }
  void Busy(const char* module) { WriteFile(dir_ + "/busy-" + module, ""); }
  void Broken() { WriteFile(dir_ + "/broken", ""); }
  void Loaded(const char* module) { test::MakeFolders(dir_ + "/sys/module/" + module); }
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

  // Installing again adds ours beside theirs, with exclusive caps, without a reload.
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

TEST(DeviceHelperCamera, FailuresAreToldApart) {
  {
    FakeSystem sys;  // no v4l2loopback-dkms
    FakeControl control(sys.ClassDir());
    EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kCamera),
              HelperExit::kModuleNotAvailable);
    EXPECT_EQ(sys.Log(), (Lines{"modprobe --dry-run --quiet v4l2loopback"}));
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

TEST(DeviceHelperMonitor, LoadsAndUnloadsEvdiWithFixedParameters) {
  FakeSystem sys;
  FakeControl control(sys.ClassDir());
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor),
            HelperExit::kModuleNotAvailable);
  sys.Available("evdi");
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor), HelperExit::kDone);
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kInstall, HelperDevice::kMonitor), HelperExit::kDone);
  sys.Busy("evdi");
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kMonitor), HelperExit::kFailed);
  EXPECT_TRUE(sys.ModuleLoaded("evdi"));
  unlink((sys.dir() + "/busy-evdi").c_str());
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kMonitor), HelperExit::kDone);
  EXPECT_EQ(RunHelper(sys, control, HelperVerb::kRemove, HelperDevice::kMonitor), HelperExit::kDone);
  EXPECT_EQ(sys.Log(), (Lines{"modprobe --dry-run --quiet evdi",
                              "modprobe --dry-run --quiet evdi",
                              "modprobe evdi initial_device_count=1",
                              "rmmod evdi",
                              "rmmod evdi"}));
  EXPECT_FALSE(sys.ModuleLoaded("evdi"));
  EXPECT_TRUE(control.calls.empty());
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

TEST(LoopbackControl, TheRecordAndRequestsOfEachModuleRelease) {
  struct Case {
    const char* version;
    LoopbackControlAbi abi;
    unsigned long add, remove;
    size_t size, capsFlag;
  };
  const Case cases[] = {
      {"0.12.7", LoopbackControlAbi::kBefore013, 0x4C80, 0x4C81, 64, 48},
      {"0.12.5\n", LoopbackControlAbi::kBefore013, 0x4C80, 0x4C81, 64, 48},
      {"0.13.2", LoopbackControlAbi::kFrom013, 0x40487E01, 0x40047E02, 72, 68},
      {"0.15.0", LoopbackControlAbi::kFrom013, 0x40487E01, 0x40047E02, 72, 68},
      {"", LoopbackControlAbi::kFrom013, 0x40487E01, 0x40047E02, 72, 68},
  };
  for (const Case& c : cases) {
    const LoopbackControlAbi abi = LoopbackAbiForVersion(c.version);
    EXPECT_EQ(abi, c.abi) << c.version;
    EXPECT_EQ(LoopbackAddRequest(abi), c.add) << c.version;
    EXPECT_EQ(LoopbackRemoveRequest(abi), c.remove) << c.version;
    for (const bool exclusive : {true, false}) {
      const std::vector<uint8_t> record = LoopbackAddRecord(abi, kCameraLabel, exclusive);
      ASSERT_EQ(record.size(), c.size) << c.version;
      int32_t word[2];
      std::memcpy(word, record.data(), sizeof word);
      EXPECT_EQ(word[0], -1) << "the module picks the number";
      EXPECT_EQ(word[1], -1);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 8)), "BYOM-Camera");
      int32_t announceAll = 0;
      std::memcpy(&announceAll, record.data() + c.capsFlag, sizeof announceAll);
      EXPECT_EQ(announceAll, exclusive ? 0 : 1) << c.version;
      for (size_t i = 40; i < record.size(); ++i) {
        if (i < c.capsFlag || i >= c.capsFlag + 4) {
          EXPECT_EQ(record[i], 0) << c.version << " byte " << i;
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
