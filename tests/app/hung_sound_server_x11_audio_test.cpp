// A sound server that stops answering (SIGSTOP) under the program: the network window over
// the program's engine host, driven with the pointer, with a sound server of the test's own
// of the run's kind (PulseAudio, or PipeWire with WirePlumber and pipewire-pulse). "Stop
// Projection" during a cast, the viewer's sound button and closing the window each return,
// and what could not be put back on the server is put back by the next start.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/audio/private_cast_sink.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/client_windows.h"
#include "tests/support/driven_network_window.h"
#include "tests/support/fake_display_config.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/recording_elevated_runner.h"
#include "tests/support/test_values.h"
#include "tests/support/viewer_window.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const bool kXThreads = XInitThreads() != 0;  // the viewer draws from a thread of its own

// The few seconds the README promises a step against the hung server. Its first
// unanswered request gives up after 2 s and marks the server hung, each later one after
// 0.5 s: the close, the longest step, takes about 3 s on both servers. The rest is room for
// the sanitizer build on a loaded machine. Were the hang forgotten, every request would
// take its full 2 s and three of them would pass this limit.
constexpr auto kHungLimit = 5s;
// With the server answering again: no promise, only a wait that must end.
constexpr auto kAnswerLimit = 15s;

// Whether `pred` came true within `limit`, asked over and over on the calling thread.
bool PollFor(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// For the test's output only (no pass or fail hangs on it): how long a step took.
void Took(const char* what, std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  std::cout << what << " took " << ms.count() << " ms" << std::endl;
}

class HungSoundServer : public test::DrivenNetworkWindow {
 protected:
  void SetUp() override {
    DrivenNetworkWindow::SetUp();
    if (IsSkipped()) return;
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the test sound server";
    sound_ = std::make_unique<test::PrivateSoundServer>(test::PrivateSoundServer::KindOfTheRun());
    ASSERT_TRUE(sound_->Start());
    const bool pipewire = sound_->kind() == test::PrivateSoundServer::Kind::kPipeWire;
    std::cout << "sound server: " << (pipewire ? "PipeWire" : "PulseAudio") << std::endl;
    ASSERT_TRUE(sound_->Pactl("load-module module-null-sink sink_name=speakers rate=48000 "
                              "channels=2 sink_properties=device.description=Speakers"));
    ASSERT_TRUE(sound_->Pactl("set-default-sink speakers"));
    ASSERT_TRUE(Poll([&] { return DefaultSink() == "speakers"; }));
    pulse_ = std::make_unique<test::ScopedEnv>("PULSE_SERVER", sound_->Address());
    records_ = std::make_unique<test::PrivateRuntimeDir>();  // what is to be put back
    ASSERT_TRUE(records_->ok());

    ListenAsPanel(peer_);
    // A portrait panel, so that the viewer fits the test screen's height.
    peer_.ReplyTo(MSG_REVERSE_START, {MSG_RECEIVER_SCREEN_SIZE, test::Be32s({2160, 3840})});
    host_ = MakeEngineHost();
  }

  void TearDown() override {
    if (sound_) sound_->Thaw();
    host_.reset();
    peer_.Stop();
    pulse_.reset();
    sound_.reset();
    records_.reset();
    DrivenNetworkWindow::TearDown();
  }

  // The program's engine host. The monitor layout is a stand-in (the shared test server's
  // outputs are not ours to switch), and so is the administrator's prompt for the camera
  // driver the BYOM set-up asks for.
  std::unique_ptr<EngineHost> MakeEngineHost() {
    EngineHost::Options options;
    options.displayConfig =
        test::FakeDisplayConfig::OneScreen(DisplayWidth(d_, 0), DisplayHeight(d_, 0));
    options.elevation = std::make_shared<test::RecordingElevatedRunner>();
    return std::make_unique<EngineHost>(options);
  }

  std::string DefaultSink() const { return sound_->DefaultSink(); }
  bool HasSink(const std::string& name) const { return sound_->HasSink(name); }
  bool HasRecord(const char* name) const {
    return records_->Has(name);
  }

  // Runs the UI loop with the network window over the host and `drive` on the driver
  // thread; `ended` is set as the loop ends.
  void Run(std::function<void()> drive, std::atomic<bool>* ended = nullptr) {
    RunOver(*host_, std::move(drive), ended);
  }

  // From the driver thread: whether the UI thread, asked over and over, finds `pred` true
  // within `limit`. A UI thread that is held answers nothing.
  static bool UiFindsWithin(std::chrono::milliseconds limit, std::function<bool()> pred) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto answer = std::make_shared<std::promise<bool>>();
      std::future<bool> answered = answer->get_future();
      if (!KitPostToUiThread([answer, pred] { answer->set_value(pred()); })) return false;
      if (answered.wait_until(end) != std::future_status::ready) return false;
      if (answered.get()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Driver thread: the window connected to the panel by its typed address, once the BYOM
  // set-up has made "BYOM-Media" the default speaker.
  void ShowConnected() {
    ConnectByTypedAddress(peer_, *host_);
    ASSERT_TRUE(Poll([&] { return DefaultSink() == "byom_media"; }))
        << "the set-up made the BYOM speaker the default";
  }

  // Driver thread: a cast started with "Share options", the share button and "OK", its
  // sound on the way to the panel through the private cast sink.
  void StartCastWithSound() {
    StartCastByClicks(*host_);
    ASSERT_TRUE(peer_.WaitFor(MSG_AUDIO_FRAME, 20s)) << "the cast's sound reached the panel";
    ASSERT_TRUE(HasSink(audio::PrivateCastSink::kSinkName));
  }

  // Driver thread: closes the window with its close button (the server answering).
  void CloseWindow() { ClickOnly(CentreOf("closebtn")); }

  // After the run: the next start of the program, with the server answering again, puts
  // back what the hung server kept: the PC's sound and the user's default speaker. A server
  // just woken may still be working off the connections queued while it hung and refuse
  // new ones; the start waits for one that answers, as a user's next start would find it.
  void ExpectTheNextStartRepairs() {
    host_.reset();
    ASSERT_TRUE(PollFor(kAnswerLimit, [&] { return sound_->Pactl("info"); }))
        << "the server answers again";
    host_ = MakeEngineHost();
    EXPECT_FALSE(HasSink(audio::PrivateCastSink::kSinkName));
    EXPECT_EQ(DefaultSink(), "speakers");
    EXPECT_FALSE(HasRecord("tolvane-cast-sink"));
    EXPECT_FALSE(HasRecord("tolvane-speaker"));
  }

  std::unique_ptr<test::PrivateSoundServer> sound_;
  std::unique_ptr<test::ScopedEnv> pulse_;
  std::unique_ptr<test::PrivateRuntimeDir> records_;
  test::PanelPeer peer_;
  std::unique_ptr<EngineHost> host_;
};

TEST_F(HungSoundServer, StopProjectionReturns) {
  std::atomic<bool> ended{false};
  Run(
      [&] {
        ShowConnected();
        StartCastWithSound();
        const auto stop = CentreOf("btn_share_stop");
        ASSERT_TRUE(sound_->Freeze());
        const auto clicked = std::chrono::steady_clock::now();
        ClickOnly(stop);
        const bool stopped = UiFindsWithin(kHungLimit, [&] {
          return host_->CastState() == CAST_IDLE && KitIsControlVisible(Control("btn_share_start"));
        });
        Took("the stop", clicked);
        sound_->Thaw();
        EXPECT_TRUE(stopped) << "the stop waited for the hung server";
        EXPECT_TRUE(HasRecord("tolvane-cast-sink")) << "kept for the next start";
        ASSERT_TRUE(UiFindsWithin(kAnswerLimit, [] { return true; }));
        CloseWindow();
        EXPECT_TRUE(Poll([&] { return ended.load(); }));
      },
      &ended);
  ExpectTheNextStartRepairs();
}

TEST_F(HungSoundServer, TheViewersSoundButtonReturns) {
  std::atomic<bool> ended{false};
  Run(
      [&] {
        ShowConnected();
        const std::vector<unsigned long> before = test::ClientWindowsOf();
        ClickOn("btn_rshare_start");
        ASSERT_TRUE(peer_.WaitFor(MSG_REVERSE_START, 5s));
        Window viewer = 0;
        ASSERT_TRUE(Poll([&] { return (viewer = test::NewClientWindow(before)) != 0; }))
            << "no viewer";
        ASSERT_TRUE(Poll([&] { return test::ShowsSoundOverlay(viewer, "hung-server-viewer"); }))
            << "the viewer never showed its sound button";
        XSetInputFocus(d_, viewer, RevertToParent, CurrentTime);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(d_, viewer, &a));
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d_, viewer, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        ASSERT_LE(y + a.height, DisplayHeight(d_, 0)) << "the sound button is off the screen";
        ASSERT_TRUE(test::SoundButtonOnScreen(d_, viewer, &x, &y));

        ASSERT_TRUE(sound_->Freeze());
        const auto at = std::chrono::steady_clock::now();
        ClickOnly({x, y});  // the sound button
        const bool clicked = peer_.WaitFor(MSG_VIEWER_SOUND_ON, kHungLimit).has_value();
        const bool answered = UiFindsWithin(kHungLimit, [] { return true; });
        Took("the sound button", at);
        sound_->Thaw();
        EXPECT_TRUE(clicked) << "the viewer took the click";
        EXPECT_TRUE(answered) << "the window waited for the hung server";
        // The panel ends the projection: the viewer no longer covers the close button.
        ASSERT_TRUE(peer_.Send(MSG_REVERSE_STOP));
        ASSERT_TRUE(Poll([&] { return test::NewClientWindow(before) == 0; }));
        ASSERT_TRUE(UiFindsWithin(kAnswerLimit, [] { return true; }));
        CloseWindow();
        EXPECT_TRUE(Poll([&] { return ended.load(); }));
      },
      &ended);
  EXPECT_EQ(DefaultSink(), "speakers") << "the close gave the user's speaker back";
}

// The close, the end and a start while the server hangs; the records they leave have the
// start after the server came back put everything back.
TEST_F(HungSoundServer, ClosingTheWindowEndingAndStartingReturn) {
  std::atomic<bool> ended{false};
  bool closed = false;
  Run(
      [&] {
        ShowConnected();
        StartCastWithSound();
        const auto close = CentreOf("closebtn");
        ASSERT_TRUE(sound_->Freeze());
        const auto at = std::chrono::steady_clock::now();
        ClickOnly(close);
        closed = PollFor(kHungLimit, [&] { return ended.load(); });
        Took("the close", at);
        if (!closed) sound_->Thaw();  // lets the window end
      },
      &ended);
  EXPECT_TRUE(closed) << "the window's close waited for the hung server";
  auto at = std::chrono::steady_clock::now();
  auto end = std::async(std::launch::async, [&] { host_.reset(); });
  const bool shutDown = end.wait_for(kHungLimit) == std::future_status::ready;
  Took("the end", at);
  if (!shutDown) sound_->Thaw();
  end.wait();
  EXPECT_TRUE(shutDown) << "the end waited for the hung server";
  EXPECT_TRUE(HasRecord("tolvane-cast-sink"));
  EXPECT_TRUE(HasRecord("tolvane-speaker"));

  at = std::chrono::steady_clock::now();
  auto start = std::async(std::launch::async, [&] { host_ = MakeEngineHost(); });
  const bool started = start.wait_for(kHungLimit) == std::future_status::ready;
  Took("the start", at);
  sound_->Thaw();
  start.wait();
  EXPECT_TRUE(started) << "the start waited for the hung server";
  EXPECT_TRUE(HasRecord("tolvane-cast-sink")) << "an unanswered repair keeps its record";
  EXPECT_TRUE(HasRecord("tolvane-speaker"));
  ExpectTheNextStartRepairs();
}

}  // namespace
}  // namespace tolvane
