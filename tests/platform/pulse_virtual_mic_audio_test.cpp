#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/pulse_virtual_mic.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_query.h"
#include "tests/support/tone_analysis.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

bool HasSource(const std::string& name) { return test::PulseHasSource(name); }
bool HasSink(const std::string& name) { return test::PulseHasSink(name); }

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// A 440 Hz sine at half scale, stereo 16-bit, in 4096-byte blocks.
std::vector<int16_t> ToneBlock(int rate, size_t* phase) {
  std::vector<int16_t> block(2048);
  for (size_t i = 0; i < block.size(); i += 2, ++*phase) {
    const double v = 0.5 * 32767 * std::sin(2 * M_PI * 440.0 * *phase / rate);
    block[i] = block[i + 1] = static_cast<int16_t>(std::lround(v));
  }
  return block;
}

class PulseVirtualMicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
    // Names of this process's own: tests run side by side on one server.
    const std::string pid = std::to_string(getpid());
    names_.feedSink = "byom_mic_feed_test_" + pid;
    names_.source = "byom_mic_test_" + pid;
    recording_ = "/tmp/tolvane-mic-" + std::to_string(getpid()) + ".raw";
  }
  void TearDown() override { std::remove(recording_.c_str()); }

  bool StartRecorder(int channels) {
    return parec_.Start({"parec", "-d", names_.source, "--format=s16le", "--rate=48000",
                         "--channels=" + std::to_string(channels), "--latency-msec=20"},
                        recording_);
  }

  PulseVirtualMic::Names names_;
  std::string recording_;
  test::ChildProcess parec_;
};

TEST_F(PulseVirtualMicTest, OpenMakesTheSourceAndCloseTakesItAway) {
  PulseVirtualMic mic(names_);
  EXPECT_FALSE(mic.IsInUse());
  ASSERT_TRUE(mic.Open());
  EXPECT_TRUE(mic.IsOpen());
  EXPECT_TRUE(HasSource(names_.source));
  EXPECT_TRUE(HasSink(names_.feedSink));
  // A second handle finds the devices there and leaves them to their maker.
  {
    PulseVirtualMic second(names_);
    ASSERT_TRUE(second.Open());
  }
  EXPECT_TRUE(HasSource(names_.source));
  mic.Close();
  EXPECT_FALSE(mic.IsOpen());
  EXPECT_FALSE(HasSource(names_.source));
  EXPECT_FALSE(HasSink(names_.feedSink));
}

TEST_F(PulseVirtualMicTest, InUseWhileSomethingRecordsFromTheSource) {
  PulseVirtualMic mic(names_);
  ASSERT_TRUE(mic.Open());
  EXPECT_FALSE(mic.IsInUse());
  // Recording from the BYOM-Media monitor next door is not a use of the microphone.
  test::ChildProcess other;
  ASSERT_TRUE(other.Start({"parec", "-d", "byom_media.monitor"}, "/dev/null"));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(mic.IsInUse());
  ASSERT_TRUE(StartRecorder(2));
  EXPECT_TRUE(Eventually([&] { return mic.IsInUse(); }));
  parec_.Stop();
  EXPECT_TRUE(Eventually([&] { return !mic.IsInUse(); }));
}

TEST_F(PulseVirtualMicTest, WrittenToneIsRecordedFromTheSource) {
  PulseVirtualMic mic(names_);
  ASSERT_TRUE(mic.Open());
  // Recorded in the source's own layout: a mono recording would measure the server's
  // downmix (PulseAudio averages the channels, PipeWire adds them at -3 dB each).
  ASSERT_TRUE(StartRecorder(2));
  ASSERT_TRUE(Eventually([&] { return mic.IsInUse(); }));
  size_t phase = 0;
  for (int i = 0; i < 48; ++i) {  // 48 x 1024 frames: about one second
    auto block = ToneBlock(48000, &phase);
    ASSERT_TRUE(mic.Write(block.data(), block.size() * sizeof(int16_t), 48000, 2));
  }
  std::this_thread::sleep_for(400ms);
  parec_.Stop();
  auto tone = test::EstimateTone(test::ReadRawChannel(recording_, 2), 48000);
  EXPECT_GT(tone.loudSamples, 24000u);
  EXPECT_NEAR(tone.hz, 440.0, 5.0);
  EXPECT_NEAR(tone.rms, 0.5 * 32767 / std::sqrt(2.0), 1500);
}

TEST_F(PulseVirtualMicTest, WritesNeedAnOpenDeviceAndASaneFormat) {
  PulseVirtualMic mic(names_);
  std::vector<int16_t> block(2048);
  EXPECT_FALSE(mic.Write(block.data(), 4096, 48000, 2));
  ASSERT_TRUE(mic.Open());
  EXPECT_FALSE(mic.Write(block.data(), 4096, 0, 2));
  EXPECT_FALSE(mic.Write(block.data(), 4096, 48000, 0));
  EXPECT_FALSE(mic.Write(nullptr, 4096, 48000, 2));
  // A format change opens a new stream rather than failing.
  EXPECT_TRUE(mic.Write(block.data(), 4096, 48000, 2));
  EXPECT_TRUE(mic.Write(block.data(), 2048, 16000, 1));
}

// A sound server of the test's own, so it can be restarted under the microphone
// without disturbing the shared one. PULSE_SERVER points at it while it lives.
class RestartableServer {
 public:
  RestartableServer() {
    char dir[] = "/tmp/tolvane-pa-XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    const char* old = getenv("PULSE_SERVER");
    oldServer_ = old != nullptr ? old : "";
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
  }
  ~RestartableServer() {
    server_.Stop();
    setenv("PULSE_SERVER", oldServer_.c_str(), 1);
    std::system(("rm -rf " + dir_).c_str());
  }
  bool Start() {
    server_.Stop();
    if (!server_.Start({"env", "XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "pulseaudio", "-n",
                        "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--log-level=error",
                        "-L", "module-native-protocol-unix socket=" + dir_ + "/native " +
                                  "auth-anonymous=1"})) {
      return false;
    }
    return Eventually([] { return std::system("pactl info >/dev/null 2>&1") == 0; }, 10s);
  }

 private:
  std::string dir_;
  std::string oldServer_;
  test::ChildProcess server_;
};

// What `pactl load-module` answers: the new module's number, or -1.
long LoadModule(const std::string& arguments) {
  FILE* p = popen(("pactl load-module " + arguments).c_str(), "r");
  if (!p) return -1;
  long index = -1;
  if (fscanf(p, "%ld", &index) != 1) index = -1;
  pclose(p);
  return index;
}

long LastModuleNumber() {
  const std::string modules = test::PactlList("modules");
  long last = -1;
  for (size_t at = 0; at < modules.size();) {
    long n = -1;
    if (sscanf(modules.c_str() + at, "%ld", &n) == 1 && n > last) last = n;
    const size_t end = modules.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return last;
}

// After the server restarted, the numbers of the modules the microphone loaded belong to
// whatever took them since; Close must leave those alone.
TEST_F(PulseVirtualMicTest, CloseAfterAServerRestartUnloadsNothingThatIsNotOurs) {
  RestartableServer server;
  ASSERT_TRUE(server.Start());
  PulseVirtualMic mic(names_);
  ASSERT_TRUE(mic.Open());
  const long ours = LastModuleNumber();  // the higher of the microphone's two modules
  ASSERT_GE(ours, 1);

  ASSERT_TRUE(server.Start());  // the microphone's connection is gone with it
  // Others now hold the old numbers, and someone else made the microphone's devices.
  std::vector<std::string> others;
  while (LastModuleNumber() < ours) {
    others.push_back("other_" + std::to_string(others.size()));
    ASSERT_GE(LoadModule("module-null-sink sink_name=" + others.back()), 0);
  }
  ASSERT_GE(LoadModule("module-null-sink sink_name=" + names_.feedSink), 0);
  ASSERT_GE(LoadModule("module-remap-source master=" + names_.feedSink +
                       ".monitor source_name=" + names_.source),
            0);

  ASSERT_TRUE(mic.Open());  // finds the devices there
  mic.Close();
  for (const std::string& name : others) EXPECT_TRUE(HasSink(name)) << name;
  EXPECT_TRUE(HasSink(names_.feedSink));
  EXPECT_TRUE(HasSource(names_.source));
}

// The server restarts under an open microphone: the device is gone, which IsOpen tells,
// and Recover makes it again on the new server, to be taken away by Close as before.
TEST_F(PulseVirtualMicTest, RecoverMakesTheDevicesAgainAfterAServerRestart) {
  RestartableServer server;
  ASSERT_TRUE(server.Start());
  PulseVirtualMic mic(names_);
  EXPECT_FALSE(mic.Recover());  // nothing to recover before Open
  ASSERT_TRUE(mic.Open());
  std::vector<int16_t> block(2048);
  ASSERT_TRUE(mic.Write(block.data(), 4096, 48000, 2));
  ASSERT_TRUE(server.Start());
  ASSERT_FALSE(HasSource(names_.source));
  EXPECT_FALSE(mic.IsOpen());
  EXPECT_FALSE(mic.IsInUse());
  ASSERT_TRUE(mic.Recover());
  EXPECT_TRUE(mic.IsOpen());
  EXPECT_TRUE(HasSource(names_.source));
  EXPECT_TRUE(HasSink(names_.feedSink));
  // The playback stream of the old server fails once, then the next block reconnects.
  mic.Write(block.data(), 4096, 48000, 2);
  EXPECT_TRUE(mic.Write(block.data(), 4096, 48000, 2));
  mic.Close();
  EXPECT_FALSE(mic.Recover());  // closed on purpose: stays closed
  EXPECT_FALSE(HasSource(names_.source));
  EXPECT_FALSE(HasSink(names_.feedSink));
}

// The id of a process that has ended.
pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A run that died with the microphone open left its devices, marked with its process id.
// The next Open makes them anew, so Close takes them away; a live maker's are left alone.
TEST_F(PulseVirtualMicTest, DevicesLeftByADeadRunAreMadeAnewAndTakenAwayOnClose) {
  for (const bool makerAlive : {false, true}) {
    SCOPED_TRACE(makerAlive ? "maker alive" : "maker gone");
    const pid_t maker = makerAlive ? getppid() : DeadPid();
    const std::string mark = std::string(PulseVirtualMic::kMakerProperty) + "=" +
                             std::to_string(maker);
    const long sink = LoadModule("module-null-sink sink_name=" + names_.feedSink +
                                 " sink_properties=" + mark);
    const long source = LoadModule("module-remap-source master=" + names_.feedSink +
                                   ".monitor source_name=" + names_.source +
                                   " source_properties=" + mark);
    ASSERT_GE(sink, 0);
    ASSERT_GE(source, 0);
    ASSERT_TRUE(Eventually([&] { return HasSource(names_.source); }));
    {
      PulseVirtualMic mic(names_);
      ASSERT_TRUE(mic.Open());
      EXPECT_TRUE(HasSource(names_.source));
    }
    EXPECT_EQ(HasSource(names_.source), makerAlive);
    EXPECT_EQ(HasSink(names_.feedSink), makerAlive);
    if (makerAlive) {
      std::system(("pactl unload-module " + std::to_string(source)).c_str());
      std::system(("pactl unload-module " + std::to_string(sink)).c_str());
      ASSERT_TRUE(Eventually([&] { return !HasSink(names_.feedSink); }));
    }
  }
}

}  // namespace
}  // namespace tolvane
