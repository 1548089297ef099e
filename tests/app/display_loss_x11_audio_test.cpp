// The program itself (its own process) loses its X connection: another program kills its
// window's client, or the X server ends; idle, mid-cast, and with the sound server hung.
// It runs on an X server of the test's own and a sound server of the test's own, of the
// run's kind. It still ends with status 1, within a few seconds whatever the sound server
// does, but gives the sound back first as a close does: the user's speaker is the default
// again and plays the user's music, and no sink or loopback of the program's is left. A
// hung server keeps what it could not be told; the next start puts that back.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/msg_types.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/x11/top_level_window.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/pointer_click.h"
#include "tests/support/private_desktop.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/program_run.h"
#include "tests/support/skin_driver.h"
#include "tests/support/test_values.h"
#include "tests/support/tone_player.h"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// The few seconds the program is given to end, and room for the sanitizer build on a
// loaded machine. Without a bound of its own, a hung server's first unanswered request
// alone takes 2 s, each later one 0.5 s, and a close sends a dozen.
constexpr auto kExitLimit = 15s;
// Start-up in the sanitizer build: the window, and the BYOM set-up's switch.
constexpr auto kStartLimit = 60s;

enum class Loss { kClientKilled, kServerEnded };

struct Case {
  const char* name;
  bool cast;  // mid-cast to the scripted panel, its sound through the private cast sink
  Loss loss;
  bool hungSound;  // the sound server stops answering just before the loss
};

const Case kCases[] = {
    {"IdleClientKilled", false, Loss::kClientKilled, false},
    {"IdleServerEnded", false, Loss::kServerEnded, false},
    {"CastingClientKilled", true, Loss::kClientKilled, false},
    {"CastingServerEnded", true, Loss::kServerEnded, false},
    {"CastingClientKilledSoundServerHung", true, Loss::kClientKilled, true},
};

// The case's name in test listings, in place of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string BuildDir() {
  const std::string binary = TOLVANE_BINARY;
  return binary.substr(0, binary.rfind('/'));
}

// For the test's output only (no pass or fail hangs on it).
void Took(const char* what, std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  std::cout << what << " took " << ms.count() << " ms" << std::endl;
}

class DisplayLoss : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the test sound server";
    places_ = BuildDir() + "/tools/skin-places";
    if (GetParam().cast) {
      ASSERT_EQ(access(places_.c_str(), X_OK), 0) << "tools/skin-places is not built";
    }
    ASSERT_TRUE(desktop_.Start("1920x1080"));
    d_ = XOpenDisplay(desktop_.display().c_str());
    ASSERT_NE(d_, nullptr);

    sound_ = std::make_unique<test::PrivateSoundServer>(test::PrivateSoundServer::KindOfTheRun());
    ASSERT_TRUE(sound_->Start());
    std::cout << "sound server: "
              << (sound_->kind() == test::PrivateSoundServer::Kind::kPipeWire ? "PipeWire"
                                                                                : "PulseAudio")
              << std::endl;
    ASSERT_TRUE(sound_->Pactl("load-module module-null-sink sink_name=speakers rate=48000 "
                              "channels=2 sink_properties=device.description=Speakers"));
    ASSERT_TRUE(sound_->Pactl("set-default-sink speakers"));
    ASSERT_TRUE(test::Eventually([&] { return DefaultSink() == "speakers"; }));
    pulse_ = std::make_unique<test::ScopedEnv>("PULSE_SERVER", sound_->Address());
    records_ = std::make_unique<test::PrivateRuntimeDir>();  // inherited by the program
    ASSERT_TRUE(records_->ok());
    char log[] = "/tmp/tolvane-display-loss-XXXXXX";
    ASSERT_NE(mkdtemp(log), nullptr);
    logDir_ = log;

    ASSERT_TRUE(peer_.Listen());
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  }

  void TearDown() override {
    program_.Kill();
    if (sound_) sound_->Thaw();
    tone_.reset();
    peer_.Stop();
    if (d_ != nullptr) XCloseDisplay(d_);
    if (HasFailure() && !logDir_.empty()) {
      std::ifstream in(logDir_ + "/tolvane.log");
      std::stringstream text;
      text << in.rdbuf();
      const std::string all = text.str();
      std::fprintf(stderr, "the program's log ends with:\n%s\n",
                   all.substr(all.size() > 6000 ? all.size() - 6000 : 0).c_str());
    }
    if (!logDir_.empty()) std::filesystem::remove_all(logDir_);
    pulse_.reset();
    sound_.reset();
    records_.reset();
  }

  // --- the sound server, as pactl shows it -------------------------------------------
  std::string DefaultSink() const { return sound_->DefaultSink(); }
  bool HasSink(const std::string& name) const { return sound_->HasSink(name); }
  int Loopbacks() const {
    std::string modules;
    if (!sound_->Pactl("list short modules", &modules)) return -1;
    int n = 0;
    for (size_t at = modules.find("\tmodule-loopback\t"); at != std::string::npos;
         at = modules.find("\tmodule-loopback\t", at + 1)) {
      ++n;
    }
    return n;
  }

  // --- the program ----------------------------------------------------------------------
  void StartProgram() {
    ASSERT_TRUE(program_.Start({"DISPLAY=" + desktop_.display(),
                                "TOLVANE_PANEL_PORT=" + std::to_string(peer_.port())},
                               logDir_ + "/tolvane.log", /*appendLog=*/true));
  }

  int WaitExit(std::chrono::milliseconds limit) { return program_.WaitExit(limit); }

  // The program's windows worked with real input where skin-places puts the controls.
  test::SkinDriver Ui() { return test::SkinDriver(d_, places_); }
  void ClickOn(Window window, const std::string& layout, const std::string& changes,
               const std::string& name) {
    ASSERT_TRUE(Ui().ClickOn(window, layout, changes, name)) << "no place for " << name;
  }

  // Started, its window up, "BYOM-Media" the default and playing on the user's speaker.
  void StartAndAwaitTheSwitch() {
    StartProgram();
    main_ = Ui().ShownWindow("Vantor", kStartLimit);
    ASSERT_NE(main_, 0u) << "the program's window did not show";
    ASSERT_TRUE(test::Eventually([&] { return DefaultSink() == "byom_media"; }, kStartLimit))
        << "the program did not make BYOM-Media the default";
    ASSERT_TRUE(test::Eventually([&] { return Loopbacks() == 1; }, kStartLimit))
        << "BYOM-Media does not play on the user's speaker";
  }

  // The panel's address typed, then "Cast from Device to Panel" and the confirmation's
  // accept: the desktop is cast, its sound through the private cast sink.
  void CastTheDesktop() {
    const std::string basic = "basic/basic.xml";
    ClickOn(main_, basic, "", "btn_share_code");
    ClickOn(main_, basic, "-hbox_device_list_container +vbox_sharecode_or_ipaddress_container",
            "edit_code_or_ip");
    Ui().Type("127.0.0.1");
    Ui().Key(XK_Return);
    ASSERT_TRUE(peer_.Accept(15s)) << "typing the address did not connect";
    ASSERT_TRUE(peer_.WaitFor(MSG_HOST_HELLO, 15s));
    // A press the window was not ready for (the link still coming up) brings no box.
    Window box = 0;
    for (int i = 0; i < 3 && box == 0; ++i) {
      ClickOn(main_, basic, "", "btn_share_start");
      box = Ui().ShownWindow("Dialog", 10s);
    }
    ASSERT_NE(box, 0u) << "no confirmation";
    ClickOn(box, "msg/ShareTipsUIForm.xml", "", "btn_accept");
    ASSERT_TRUE(peer_.WaitFor(MSG_AUDIO_FRAME, 30s)) << "the cast's sound reached the panel";
    ASSERT_TRUE(test::Eventually(
        [&] { return DefaultSink() == audio::PrivateCastSink::kSinkName; }, 10s))
        << "the private cast sink is not the default";
  }

  // The X connection goes: the main window's client killed from this connection, or the
  // server ended (this connection closed first: Xlib would end the test with it).
  void LoseTheDisplay(Loss loss) {
    if (loss == Loss::kClientKilled) {
      XKillClient(d_, main_);
      XSync(d_, False);
      return;
    }
    XCloseDisplay(d_);
    d_ = nullptr;
    desktop_.EndServer();
  }

  // What a close leaves: the user's speaker the default and heard, nothing of ours.
  void ExpectTheSoundGivenBack() {
    EXPECT_TRUE(test::Eventually([&] { return DefaultSink() == "speakers"; }, 5s))
        << "the default is " << DefaultSink() << ", not the user's speaker";
    EXPECT_FALSE(HasSink("byom_media")) << "BYOM-Media was left";
    EXPECT_FALSE(HasSink(audio::PrivateCastSink::kSinkName)) << "the private cast sink was left";
    EXPECT_EQ(Loopbacks(), 0) << "a loopback was left";
    test::MonitorRecorder heard("speakers.monitor");
    ASSERT_TRUE(heard.ok());
    EXPECT_TRUE(test::Eventually([&] { return heard.HearsTone(); }, 5s))
        << "the user's music is not heard on their speaker";
  }

  test::PrivateDesktop desktop_;
  Display* d_ = nullptr;
  std::unique_ptr<test::PrivateSoundServer> sound_;
  std::unique_ptr<test::ScopedEnv> pulse_;
  std::unique_ptr<test::PrivateRuntimeDir> records_;
  std::unique_ptr<test::TonePlayer> tone_;
  test::PanelPeer peer_;
  std::string places_, logDir_;
  test::ProgramRun program_;
  Window main_ = 0;
};

TEST_P(DisplayLoss, TheProgramEndsWithAnErrorAfterGivingTheSoundBack) {
  const Case& c = GetParam();
  tone_ = std::make_unique<test::TonePlayer>("music");  // the user's, on their speaker
  ASSERT_TRUE(tone_->Playing());
  StartAndAwaitTheSwitch();
  if (HasFatalFailure()) return;
  if (c.cast) CastTheDesktop();
  if (HasFatalFailure()) return;
  if (c.hungSound) {
    ASSERT_TRUE(sound_->Freeze());
  }

  const auto lost = std::chrono::steady_clock::now();
  LoseTheDisplay(c.loss);
  const int status = WaitExit(kExitLimit);
  Took("the end", lost);
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_EQ(status, 1) << "the lost display is an error";

  if (c.hungSound) {
    sound_->Thaw();
    // A server just woken may still be working off what queued while it hung.
    ASSERT_TRUE(test::Eventually([&] { return sound_->Pactl("info"); }, 15s));
    EXPECT_TRUE(records_->Has("tolvane-speaker")) << "kept for the next start";
    EXPECT_TRUE(records_->Has("tolvane-cast-sink")) << "kept for the next start";
    // The next start puts back what the hung server kept, and its close ends the rest.
    StartAndAwaitTheSwitch();
    if (HasFatalFailure()) return;
    program_.Signal(SIGTERM);
    EXPECT_EQ(WaitExit(30s), 0) << "the next start did not end cleanly";
  }
  ExpectTheSoundGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayLoss, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolvane
