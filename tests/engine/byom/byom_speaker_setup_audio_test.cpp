// The BYOM speaker set-up against the private sound server with the sinks "Speakers"
// (the user's default) and "BYOM-Media".
#include "engine/byom/byom_speaker_setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/device_marks.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Probe = ByomDeviceProbe;

// Far beyond what a set-up takes: a wait this long is a wait that would not end.
std::chrono::steady_clock::time_point Soon() { return std::chrono::steady_clock::now() + 60s; }

std::string DefaultSink() {
  audio::PulseServer server;
  if (!server.Connect("test")) return "";
  return server.DefaultSinkName();
}

void SetDefaultSink(const std::string& name) {
  audio::PulseServer server;
  ASSERT_TRUE(server.Connect("test"));
  ASSERT_TRUE(server.SetDefaultSink(name));
}

class ByomSpeakerSetupTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tolvane-speaker-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    state_ = dir_ + "/state";
    SetDefaultSink("speakers");
    ASSERT_TRUE(server_.Connect("test"));
  }
  void TearDown() override {
    if (headset_ >= 0) UnplugHeadset();
    SetDefaultSink("speakers");
    unlink(state_.c_str());
    rmdir(dir_.c_str());
  }
  ByomSpeakerSetup::Hooks Hooks() {
    ByomSpeakerSetup::Hooks hooks;
    hooks.stateFile = state_;
    return hooks;
  }
  // The user's headset, as the sound server shows one: a sink that comes and goes.
  void PlugInHeadset() {
    headset_ = server_.LoadModule("module-null-sink", "sink_name=headphones rate=48000 channels=2");
    ASSERT_GE(headset_, 0);
    ASSERT_TRUE(server_.WaitUntil([&] { return audio::HasSink(server_, "headphones"); }));
  }
  void UnplugHeadset() {
    ASSERT_TRUE(server_.UnloadModule(static_cast<uint32_t>(headset_)));
    headset_ = -1;
    ASSERT_TRUE(server_.WaitUntil([&] { return !audio::HasSink(server_, "headphones"); }));
  }
  bool OnPipeWire() {
    const auto server = server_.Identity();
    return server && server->name.find("on PipeWire") != std::string::npos;
  }
  bool WaitDefault(const std::string& name) {
    for (int i = 0; i < 250; ++i) {
      if (DefaultSink() == name) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string dir_, state_;
  audio::PulseServer server_;
  int64_t headset_ = -1;
};

TEST_F(ByomSpeakerSetupTest, StartTakesTheMediaSpeakerAndCloseGivesTheUsersBack) {
  ByomSpeakerSetup setup(Hooks());
  setup.Start();
  EXPECT_TRUE(WaitDefault("byom_media"));
  setup.RestoreUserSpeaker();  // the viewer's sound goes on
  EXPECT_EQ(DefaultSink(), "speakers");
  setup.UseMediaSpeaker();     // and off again
  EXPECT_EQ(DefaultSink(), "byom_media");
  setup.Close();
  EXPECT_EQ(DefaultSink(), "speakers");
  EXPECT_NE(access(state_.c_str(), F_OK), 0) << "nothing left to repair";
}

// A run that switched the speaker and then gets killed: this test program again, running
// ByomSpeakerSetupChild. Its environment is made before the fork: the fixture's connection
// runs a thread.
class ChildRun {
 public:
  explicit ChildRun(const std::string& state) {
    std::vector<std::string> env{"TOLVANE_SPEAKER_CHILD_STATE=" + state};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "child", arg1[] = "--gtest_filter=ByomSpeakerSetupChild.*";
    char* argv[] = {arg0, arg1, nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
  }
  ~ChildRun() { Kill(); }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  bool Started() const { return pid_ > 0; }
  // True once it was killed and reaped.
  bool Kill() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    const bool reaped = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return reaped;
  }

 private:
  pid_t pid_ = -1;
};

// The server as it shows a headset whose sink stays listed while nothing is plugged into
// its port (HDMI sound of a screen that is off): null sinks have no ports, so the sink
// "headphones" is shown unplugged here while `unplugged` holds.
class PortUnpluggedServer : public audio::PulseServer {
 public:
  explicit PortUnpluggedServer(std::shared_ptr<std::atomic<bool>> unplugged)
      : unplugged_(std::move(unplugged)) {}
  std::vector<audio::SinkInfo> ListSinks(const std::vector<std::string>& keys) override {
    std::vector<audio::SinkInfo> sinks = PulseServer::ListSinks(keys);
    for (audio::SinkInfo& sink : sinks) {
      if (sink.name == "headphones" && *unplugged_) sink.available = false;
    }
    return sinks;
  }

 private:
  const std::shared_ptr<std::atomic<bool>> unplugged_;
};

// The user's headset unplugged while the default is "BYOM-Media", its sink gone or listed
// with its port unplugged: the viewer's sound gives the default to the speaker the server
// falls back to, and the headset is the user's speaker again once it is plugged in.
TEST_F(ByomSpeakerSetupTest, AnUnpluggedSpeakerIsGivenBackAsTheServersFallback) {
  for (const bool atPort : {false, true}) {
    SCOPED_TRACE(atPort ? "listed, its port unplugged" : "its sink gone");
    auto portUnplugged = std::make_shared<std::atomic<bool>>(false);
    ByomSpeakerSetup::Hooks hooks = Hooks();
    hooks.connect = [portUnplugged]() -> std::unique_ptr<audio::PulseServer> {
      auto server = std::make_unique<PortUnpluggedServer>(portUnplugged);
      if (!server->Connect("test")) return nullptr;
      return server;
    };
    const auto unplug = [&] { atPort ? void(*portUnplugged = true) : UnplugHeadset(); };
    const auto plugIn = [&] { atPort ? void(*portUnplugged = false) : PlugInHeadset(); };
    PlugInHeadset();
    SetDefaultSink("headphones");
    {
      ByomSpeakerSetup setup(hooks);
      setup.Start();
      ASSERT_TRUE(WaitDefault("byom_media"));
      unplug();
      setup.RestoreUserSpeaker();  // the viewer's sound goes on
      EXPECT_EQ(DefaultSink(), "speakers");
      setup.UseMediaSpeaker();
      EXPECT_EQ(DefaultSink(), "byom_media");
      plugIn();
      setup.RestoreUserSpeaker();
      EXPECT_EQ(DefaultSink(), "headphones") << "still the user's speaker";
      setup.UseMediaSpeaker();
      // Unplugged only in this test's eyes, the headset would be there for the server at
      // the close: only a gone one is closed on.
      if (!atPort) unplug();
      setup.Close();
      EXPECT_EQ(DefaultSink(), atPort ? "headphones" : "speakers");
    }
    if (headset_ >= 0) UnplugHeadset();
    SetDefaultSink("speakers");
    unlink(state_.c_str());
  }
}

// The user's headset gone when the program ends, by its close or its death: the default
// goes to the speaker the server falls back to, and the headset stays on record as the
// user's speaker (PulseAudio forgets it, as the switch replaced it there) until a start
// finds it again and gives it back. A start that does not find it plays on the fallback
// and keeps the record.
TEST_F(ByomSpeakerSetupTest, AHeadsetGoneAtTheEndIsGivenBackByTheStartThatFindsIt) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the run died" : "the window closed");
    PlugInHeadset();
    SetDefaultSink("headphones");
    if (killed) {
      ChildRun child(state_);
      ASSERT_TRUE(child.Started());
      ASSERT_TRUE(WaitDefault("byom_media"));
      UnplugHeadset();
      ASSERT_TRUE(child.Kill());
      EXPECT_TRUE(ByomSpeakerSetup::RepairAfterCrash(state_));
    } else {
      ByomSpeakerSetup setup(Hooks());
      setup.Start();
      ASSERT_TRUE(WaitDefault("byom_media"));
      UnplugHeadset();
      setup.Close();
    }
    EXPECT_EQ(DefaultSink(), "speakers") << "the fallback";
    EXPECT_EQ(access(state_.c_str(), F_OK), 0) << "the headset is on record";

    // A start while it is still away.
    EXPECT_FALSE(ByomSpeakerSetup::RepairAfterCrash(state_));
    EXPECT_EQ(DefaultSink(), "speakers");
    {
      ByomSpeakerSetup setup(Hooks());
      setup.Start();
      EXPECT_TRUE(WaitDefault("byom_media"));
      setup.Close();
    }
    EXPECT_EQ(DefaultSink(), "speakers");
    EXPECT_EQ(access(state_.c_str(), F_OK), 0) << "still on record";

    // A start once it is back.
    PlugInHeadset();
    if (OnPipeWire()) {
      EXPECT_TRUE(WaitDefault("headphones")) << "PipeWire's own choice again";
    }
    ByomSpeakerSetup::RepairAfterCrash(state_);
    EXPECT_EQ(DefaultSink(), "headphones") << "given back at the start";
    {
      ByomSpeakerSetup setup(Hooks());
      setup.Start();
      EXPECT_TRUE(WaitDefault("byom_media"));
      setup.Close();
    }
    EXPECT_EQ(DefaultSink(), "headphones") << "and the user's speaker of that run";
    EXPECT_NE(access(state_.c_str(), F_OK), 0) << "nothing left to repair";
    UnplugHeadset();
    SetDefaultSink("speakers");
    unlink(state_.c_str());
  }
}

TEST_F(ByomSpeakerSetupTest, ClosingDuringTheSetupAlwaysLeavesTheUsersSpeaker) {
  for (int i = 0; i < 50; ++i) {
    ByomSpeakerSetup setup(Hooks());
    setup.Start();
    if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    setup.Close();
    ASSERT_EQ(DefaultSink(), "speakers") << "round " << i;
  }
}

// The run that gets killed: this test program again, switching the speaker and then
// waiting to be killed.
TEST(ByomSpeakerSetupChild, SwitchesAndWaitsToBeKilled) {
  const char* state = getenv("TOLVANE_SPEAKER_CHILD_STATE");
  if (state == nullptr) GTEST_SKIP() << "only run by AKilledRunIsRepairedAtTheNextStart";
  ByomSpeakerSetup::Hooks hooks;
  hooks.stateFile = state;
  ByomSpeakerSetup setup(hooks);
  setup.Start();
  setup.WaitUntilDone(Soon());
  pause();
}

TEST_F(ByomSpeakerSetupTest, AKilledRunIsRepairedAtTheNextStart) {
  ChildRun child(state_);
  ASSERT_TRUE(child.Started());
  const bool switched = WaitDefault("byom_media");
  ASSERT_TRUE(child.Kill());
  ASSERT_TRUE(switched) << "the child switched the speaker";
  ASSERT_EQ(DefaultSink(), "byom_media") << "the killed run left its switch";
  EXPECT_TRUE(ByomSpeakerSetup::RepairAfterCrash(state_));
  EXPECT_EQ(DefaultSink(), "speakers");
  EXPECT_FALSE(ByomSpeakerSetup::RepairAfterCrash(state_)) << "repaired once";
}

TEST_F(ByomSpeakerSetupTest, ARecordIsNotRepairedOverADefaultTheUserChoseSince) {
  {
    std::ofstream out(state_);
    out << "speakers\n";
  }
  SetDefaultSink("speakers");
  EXPECT_FALSE(ByomSpeakerSetup::RepairAfterCrash(state_));
  EXPECT_EQ(DefaultSink(), "speakers");
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

// Someone planted links where the record is written, pointing at a file of the user's:
// the record is written beside them and renamed over them, and the file keeps its text.
TEST_F(ByomSpeakerSetupTest, PlantedLinksDoNotRedirectTheRecord) {
  const std::string victim = dir_ + "/victim";
  {
    std::ofstream out(victim);
    out << "keep me\n";
  }
  ASSERT_EQ(symlink(victim.c_str(), (state_ + ".new").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), state_.c_str()), 0);
  {
    ByomSpeakerSetup setup(Hooks());
    setup.Start();
    ASSERT_TRUE(setup.WaitUntilDone(Soon()));
    EXPECT_EQ(DefaultSink(), "byom_media");
    struct stat st {};
    ASSERT_EQ(lstat(state_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(FileText(state_), "speakers\n");
  }
  EXPECT_EQ(FileText(victim), "keep me\n");
  unlink(victim.c_str());
  unlink((state_ + ".new").c_str());
}

// A record folder others may write to is refused, and without a record no switch is made.
TEST_F(ByomSpeakerSetupTest, ARecordFolderOthersMayWriteIsRefused) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ByomSpeakerSetup setup(Hooks());
  setup.Start();
  ASSERT_TRUE(setup.WaitUntilDone(Soon()));
  EXPECT_EQ(DefaultSink(), "speakers");
  EXPECT_NE(access(state_.c_str(), F_OK), 0);
  chmod(dir_.c_str(), 0700);
}

// Without $XDG_RUNTIME_DIR the record goes to the user's state folder, never to a shared
// one such as /tmp.
TEST(ByomSpeakerStateFile, FollowsTheUsersFoldersAndNeverATemporaryOne) {
  const auto env = [](const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto runtime = env("XDG_RUNTIME_DIR"), state = env("XDG_STATE_HOME"), home = env("HOME");
  const struct {
    const char* runtime;
    const char* state;
    const char* home;
    const char* want;
  } cases[] = {{"/run/user/7", "/s", "/h", "/run/user/7/tolvane-speaker"},
               {nullptr, "/s", "/h", "/s/tolvane/speaker"},
               {nullptr, nullptr, "/h", "/h/.local/state/tolvane/speaker"},
               {"relative", "also", "/h", "/h/.local/state/tolvane/speaker"},
               {nullptr, nullptr, nullptr, ""}};
  const auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1); else unsetenv(name);
  };
  for (const auto& c : cases) {
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_STATE_HOME", c.state);
    set("HOME", c.home);
    EXPECT_EQ(ByomSpeakerSetup::DefaultStateFile(), c.want);
  }
  set("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
  set("XDG_STATE_HOME", state ? state->c_str() : nullptr);
  set("HOME", home ? home->c_str() : nullptr);
}

TEST(ByomMediaSink, TheLastSinkWhoseDescriptionHoldsTheNameExactly) {
  auto sink = [](uint32_t index, const char* name, const char* description) {
    audio::SinkInfo s;
    s.index = index;
    s.name = name;
    s.description = description;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<audio::SinkInfo> sinks;
    std::string want;
  };
  const Case cases[] = {
      {"none", {sink(0, "spk", "Speakers")}, ""},
      {"other case", {sink(0, "a", "byom-media")}, ""},
      {"substring", {sink(0, "spk", "Speakers"), sink(3, "m", "USB BYOM-Media out")}, "m"},
      {"last by index", {sink(7, "late", "BYOM-Media"), sink(2, "early", "BYOM-Media")}, "late"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByomSpeakerSetup::FindMediaSink(c.sinks), c.want) << c.name;
}

// Probes in a row per device; only a missing device is reinstalled, once.
TEST(ByomDeviceProbes, OnlyAMissingDeviceIsReinstalledOnce) {
  struct Case {
    const char* name;
    std::vector<Probe> audio, camera;
    int audio_installs, camera_installs, audio_probes, camera_probes;
  };
  const Case cases[] = {
      {"both present", {Probe::kPresent}, {Probe::kPresent}, 0, 0, 1, 1},
      {"audio missing", {Probe::kMissing, Probe::kPresent}, {Probe::kPresent}, 1, 0, 2, 1},
      {"both missing for good", {Probe::kMissing}, {Probe::kMissing}, 1, 1, 7, 7},
      {"camera busy", {Probe::kPresent}, {Probe::kError}, 0, 0, 1, 1},
      {"missing, then busy", {Probe::kMissing, Probe::kError}, {Probe::kPresent}, 1, 0, 2, 1},
  };
  for (const Case& c : cases) {
    int audio_installs = 0, camera_installs = 0, audio_probes = 0, camera_probes = 0;
    auto script = [](const std::vector<Probe>& results, int& count) {
      return [&results, &count] {
        const size_t i = static_cast<size_t>(count++);
        return results[i < results.size() ? i : results.size() - 1];
      };
    };
    ByomSpeakerSetup::Hooks hooks;
    hooks.connect = [] { return nullptr; };  // no sound server: only the probes run
    hooks.stateFile = "/nonexistent/state";
    hooks.probeAudio = script(c.audio, audio_probes);
    hooks.probeCamera = script(c.camera, camera_probes);
    hooks.reinstallAudio = [&] { ++audio_installs; };
    hooks.reinstallCamera = [&] { ++camera_installs; };
    {
      ByomSpeakerSetup setup(hooks);
      setup.Start();
      ASSERT_TRUE(setup.WaitUntilDone(Soon()));
    }
    EXPECT_EQ(audio_installs, c.audio_installs) << c.name;
    EXPECT_EQ(camera_installs, c.camera_installs) << c.name;
    EXPECT_EQ(audio_probes, c.audio_probes) << c.name;
    EXPECT_EQ(camera_probes, c.camera_probes) << c.name;
  }
}

// A set-up that waits on a device (the administrator's password for a driver) does not
// hold a waiter past its deadline; it is done once the device is there.
TEST(ByomSetupWait, EndsAtItsDeadlineWhileTheSetupWaits) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ByomSpeakerSetup::Hooks hooks;
  hooks.connect = [] { return nullptr; };  // no sound server: only the probes run
  hooks.stateFile = "/nonexistent/state";
  hooks.probeAudio = [] { return Probe::kPresent; };
  hooks.probeCamera = [released] {
    released.wait();
    return Probe::kPresent;
  };
  ByomSpeakerSetup setup(hooks);
  setup.Start();
  EXPECT_FALSE(setup.WaitUntilDone(std::chrono::steady_clock::now() + 100ms));
  release.set_value();
  EXPECT_TRUE(setup.WaitUntilDone(Soon()));
}

}  // namespace
}  // namespace tolvane
