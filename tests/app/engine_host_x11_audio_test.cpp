// The program's engine host, built as the program builds it and driven only through the
// windows' view of it, against the scripted panel over loopback on the test X server.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/engine_host.h"
#include "ui/window_engine.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/test_values.h"
#include "tests/support/recording_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Be32s;
using test::Le32s;
using test::Eventually;

std::string FdList() {
  std::string out;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      char target[256] = {};
      readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
      out += std::string(e->d_name) + "->" + target + " ";
    }
    closedir(dir);
  }
  return out;
}

size_t CountEntries(const char* dir_path) {
  size_t n = 0;
  if (DIR* dir = opendir(dir_path)) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return n;
}

std::string DefaultSink() {
  std::string out;
  if (FILE* p = popen("pactl get-default-sink", "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The X pointer, read on a connection of the test's own.
class Pointer {
 public:
  Pointer() : display_(XOpenDisplay(nullptr)) {}
  ~Pointer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  std::pair<int, int> Position() {
    Window root, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }
  void MoveTo(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

TEST(EngineHost, ConnectsCastsReversesInjectsAndLeavesNothingBehind) {
  Pointer pointer;
  ASSERT_TRUE(pointer.ok());
  const std::string sink_before = DefaultSink();
  const size_t threads_before = CountEntries("/proc/self/task");
  const size_t fds_before = CountEntries("/proc/self/fd");
  const std::string fd_list_before = FdList();

  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  peer.ReplyTo(MSG_REVERSE_START, {MSG_RECEIVER_SCREEN_SIZE, Be32s({1280, 720})});
  auto camera = std::make_shared<test::FakeCameraDevice>();
  auto mic = std::make_shared<test::FakeMicDevice>();
  camera->SetInUse(true);
  {
    EngineHost::Options options;  // only the BYOM devices, which need drivers, are stand-ins
    options.makeCamera = [camera] { return camera->MakeCamera(); };
    options.makeMic = [mic] { return mic->MakeMic(); };
    EngineHost host(options);
    WindowEngine& engine = host;
    auto window = std::make_shared<test::RecordingNotifier>();
    engine.SetMainWindow(window);

    // Connect by typed address.
    ASSERT_FALSE(engine.ConnectToAddress("127.0.0.300"));
    ASSERT_TRUE(engine.ConnectToAddress("127.0.0.1"));
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.WaitFor(MSG_HOST_HELLO, 5s));
    ASSERT_TRUE(Eventually([&] { return engine.PanelConnected(); }, 5s));

    // Share: the panel decodes what it gets.
    engine.StartSharing(0);
    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, 4, 20s));
    EXPECT_EQ(engine.CastState(), CAST_ACTIVE);
    const auto format = peer.WaitFor(MSG_VIDEO_FORMAT, 0ms);
    ASSERT_TRUE(format);
    wire::Reader r(format->payload.data(), format->payload.size());
    const int picture_w = static_cast<int>(r.Be32());
    const int picture_h = static_cast<int>(r.Be32());
    ASSERT_TRUE(r.ok());
    test::H264TestDecoder decoder;
    int decoded = 0;
    for (const auto& m : peer.Messages()) {
      if (m.type == MSG_VIDEO_FRAME) decoded += decoder.Decode(m.payload.data(), m.payload.size());
    }
    EXPECT_GE(decoded, 3);
    EXPECT_EQ(decoder.width(), picture_w);

    // A tap in the middle of the picture lands in the middle of the screen.
    Display* d = XOpenDisplay(nullptr);
    const int screen_w = DisplayWidth(d, DefaultScreen(d));
    const int screen_h = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);
    pointer.MoveTo(3, 3);
    const auto tap = Le32s({picture_w / 2, picture_h / 2, 0, 0, 0});
    peer.Send(MSG_TOUCH_DOWN, tap);
    peer.Send(MSG_TOUCH_UP, tap);
    ASSERT_TRUE(Eventually([&] { return pointer.Position().first != 3; }, 5s));
    EXPECT_NEAR(pointer.Position().first, screen_w / 2, 4);
    EXPECT_NEAR(pointer.Position().second, screen_h / 2, 4);

    // After the cast, the same tap does nothing. The code that follows it on the same
    // link tells when the tap has been handled.
    engine.StopSharing(0);
    EXPECT_EQ(engine.CastState(), CAST_IDLE);
    pointer.MoveTo(3, 3);
    peer.Send(MSG_TOUCH_DOWN, tap);
    peer.Send(MSG_TOUCH_UP, tap);
    peer.Send(MSG_SCREEN_CODE, {'Q', '7', 'K', '2', 'M', '9'});
    ASSERT_TRUE(Eventually([&] { return engine.PanelCastingCode() == u"Q7K2M9"; }, 5s));
    EXPECT_EQ(pointer.Position(), std::make_pair(3, 3));

    // Reverse projection: the panel's answer opens the viewer, its stop closes it.
    ASSERT_TRUE(engine.StartReverseProjection());
    ASSERT_TRUE(Eventually([&] { return engine.ReverseProjectionActive(); }, 5s));
    EXPECT_EQ(engine.CastState(), CAST_REVERSE);
    peer.Send(MSG_REVERSE_STOP);
    ASSERT_TRUE(Eventually([&] { return !engine.ReverseProjectionActive(); }, 5s));
    EXPECT_EQ(window->WaitFor(UWM_REVERSE_STOPPED, 2s).message, unsigned{UWM_REVERSE_STOPPED});

    // BYOM: the panel's enable starts the bridges, which report the camera in use.
    peer.Send(MSG_BYOM_ENABLE);
    EXPECT_TRUE(peer.WaitFor(MSG_CAMERA_IN_USE, 10s)) << "the camera thread runs";

    engine.Disconnect();
    EXPECT_FALSE(engine.PanelConnected());
    engine.SetMainWindow(nullptr);
  }
  peer.Stop();
  unsetenv("TOLVANE_PANEL_PORT");
  EXPECT_EQ(DefaultSink(), sink_before) << "the user's default sink is restored";
  EXPECT_LE(CountEntries("/proc/self/task"), threads_before) << "every engine thread joined";
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds_before) << "every descriptor closed: before " << fd_list_before << "after " << FdList();
}

}  // namespace
}  // namespace tolvane
