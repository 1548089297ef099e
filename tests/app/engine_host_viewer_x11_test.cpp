// Reverse projection through the program's engine host, against the scripted panel over
// loopback: what the viewer window shows on the test X server.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/engine_host.h"
#include "link/msg_types.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/test_values.h"
#include "tests/support/window_grab.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Be32s;
using test::Eventually;

const bool kXThreads = XInitThreads() != 0;

// A managed top-level window of this process (the viewer: the host opens no other), 0
// while there is none.
unsigned long WindowOfThisProcess() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0;
  unsigned long found = 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* list = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &list) == Success && list != nullptr) {
    const auto* windows = reinterpret_cast<const Window*>(list);
    for (unsigned long i = 0; i < count && found == 0; ++i) {
      unsigned char* pid = nullptr;
      unsigned long n = 0;
      if (XGetWindowProperty(d, windows[i], XInternAtom(d, "_NET_WM_PID", False), 0, 1, False,
                             XA_CARDINAL, &type, &format, &n, &after, &pid) == Success &&
          pid != nullptr && n == 1 &&
          *reinterpret_cast<const unsigned long*>(pid) == static_cast<unsigned long>(getpid())) {
        found = windows[i];
      }
      if (pid != nullptr) XFree(pid);
    }
    XFree(list);
  }
  XCloseDisplay(d);
  return found;
}

// The share of pixels in the picture's middle that are neither near black nor near white.
double GreyShare(const test::WindowPicture& picture) {
  int grey = 0, total = 0;
  for (int y = picture.height / 4; y < picture.height * 3 / 4; y += 7) {
    for (int x = picture.width / 4; x < picture.width * 3 / 4; ++x) {
      const int g = picture.At(x, y).g;
      grey += g > 64 && g < 192 ? 1 : 0;
      ++total;
    }
  }
  return total > 0 ? static_cast<double>(grey) / total : 0;
}

// Whether anything but black is in the picture's middle row.
bool Lit(const test::WindowPicture& picture) {
  for (int x = 0; x < picture.width; ++x) {
    if (picture.At(x, picture.height / 2).g > 32) return true;
  }
  return false;
}

// The panel's finest detail, one-pixel black and white columns, shown at a quarter of the
// panel's size: the pictures reach the window already box-filtered to its size, so they
// come out an even grey. Point-sampled (or filtered by the renderer from the panel's size,
// two texels of every four) they stay stripes and moiré, the jagged text a user sees.
TEST(EngineHostViewer, PanelPicturesAreShownFilteredToTheViewerSize) {
  ASSERT_TRUE(kXThreads);
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  // A portrait 4K panel, so that the viewer fits the test screen's height.
  peer.ReplyTo(MSG_REVERSE_START, {MSG_RECEIVER_SCREEN_SIZE, Be32s({2160, 3840})});
  const auto stream = test::EncodeStripedPictures(2160, 3840, 1);
  ASSERT_FALSE(stream.empty());
  double share = 0;
  {
    EngineHost host;
    WindowEngine& engine = host;
    ASSERT_TRUE(engine.ConnectToAddress("127.0.0.1"));
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(Eventually([&] { return engine.PanelConnected(); }, 5s));
    ASSERT_TRUE(engine.StartReverseProjection());
    ASSERT_TRUE(peer.WaitFor(MSG_REVERSE_REQUEST, 10s));
    for (const auto& unit : stream) {
      ASSERT_TRUE(peer.Send({.type = MSG_VIDEO_FRAME, .payload = unit, .fragment_size = 16384}));
    }
    unsigned long window = 0;
    ASSERT_TRUE(Eventually([&] { return (window = WindowOfThisProcess()) != 0; }, 10s));
    // Until the first picture the window is black.
    ASSERT_TRUE(Eventually([&] { return Lit(test::GrabWindow(window, "engine-host-viewer")); }, 10s));
    share = GreyShare(test::GrabWindow(window, "engine-host-viewer"));
    engine.Disconnect();
  }
  peer.Stop();
  unsetenv("TOLVANE_PANEL_PORT");
  EXPECT_GT(share, 0.9);
}

}  // namespace
}  // namespace tolvane
