// Reverse projection through the program's engine host, against the scripted panel over
// loopback: what the viewer window shows on the test X server, what of the user's keys and
// pointer (XTest) the panel gets, and how the panel ends the viewer.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine_host.h"
#include "link/msg_types.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/client_windows.h"
#include "tests/support/test_values.h"
#include "tests/support/window_grab.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Be32s;
using test::Eventually;

const bool kXThreads = XInitThreads() != 0;

// The viewer: the host opens no other window. 0 while there is none.
unsigned long WindowOfThisProcess() {
  const std::vector<unsigned long> windows = test::ClientWindowsOf();
  return windows.empty() ? 0 : windows.front();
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

// The viewer of a connected panel that allows control, open with the keyboard focus.
class EngineHostViewerInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kXThreads);
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr) << "no X server";
    ASSERT_TRUE(peer_.Listen());
    setenv("TOLVANE_PANEL_PORT", std::to_string(peer_.port()).c_str(), 1);
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    // A portrait panel: the viewer fits the test screen's height.
    peer_.ReplyTo(MSG_REVERSE_START, {MSG_RECEIVER_SCREEN_SIZE, Be32s({1080, 1920})});
    host_ = std::make_unique<EngineHost>();
    ASSERT_TRUE(engine().ConnectToAddress("127.0.0.1"));
    ASSERT_TRUE(peer_.Accept(5s));
    ASSERT_TRUE(Eventually([&] { return engine().PanelConnected(); }, 5s));
    ASSERT_TRUE(peer_.Send(MSG_REVERSE_CONTROL_ALLOWED));
    ASSERT_TRUE(Eventually(
        [&] { return engine().ReverseControlState() == REVERSE_CONTROL_ALLOWED; }));
    ASSERT_TRUE(engine().StartReverseProjection());
    ASSERT_TRUE(peer_.WaitFor(MSG_REVERSE_REQUEST, 10s));
    ASSERT_TRUE(Eventually(
        [&] { return (window_ = WindowOfThisProcess()) != 0 && Viewable(window_); }, 10s))
        << "no viewer";
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
    ASSERT_TRUE(Eventually([&] { return Focus() == window_; })) << "the viewer has no keyboard";
  }
  void TearDown() override {
    if (host_ != nullptr) engine().Disconnect();
    host_.reset();
    peer_.Stop();
    unsetenv("TOLVANE_PANEL_PORT");
    if (d_ == nullptr) return;
    // A test broken off by an assertion may hold Alt, a key or the button, and the X server
    // outlives it: a held Alt would make the window manager take every later click.
    for (KeySym sym : {XK_Alt_L, XK_F4, XK_a}) {
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), False, CurrentTime);
    }
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
    XCloseDisplay(d_);
  }

  WindowEngine& engine() { return *host_; }
  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
  }
  Window Focus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    return focus;
  }
  void KeyEvent(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
    XSync(d_, False);
  }
  // A key of the panel's message as the peer recorded it (SDL scancode, little-endian).
  std::optional<test::PeerMessage> WaitForKey(uint16_t type, uint8_t scancode) {
    return peer_.WaitForMatch(
        [&](const test::PeerMessage& m) {
          return m.type == type && m.payload == std::vector<uint8_t>{scancode, 0, 0, 0};
        },
        10s);
  }
  // Where the first message of `type` stands among those the panel got; -1: none.
  long IndexOf(uint16_t type, const std::vector<uint8_t>* payload = nullptr) {
    const auto messages = peer_.Messages();
    for (size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].type == type && (payload == nullptr || messages[i].payload == *payload)) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }

  static constexpr uint8_t kScancodeA = 4;
  static constexpr uint8_t kScancodeLeftAlt = 226;

  Display* d_ = nullptr;
  test::PanelPeer peer_;
  std::unique_ptr<EngineHost> host_;
  Window window_ = 0;
};

// Alt+F4 closes the viewer (the window manager's key) before Alt comes up: the panel still
// gets Alt's key-up, before the stop.
TEST_F(EngineHostViewerInput, ClosingWithAltF4ReleasesAltOnThePanel) {
  KeyEvent(XK_Alt_L, true);
  ASSERT_TRUE(WaitForKey(MSG_KEY_DOWN, kScancodeLeftAlt)) << "Alt did not reach the panel";
  KeyEvent(XK_F4, true);
  KeyEvent(XK_F4, false);
  ASSERT_TRUE(peer_.WaitFor(MSG_REVERSE_STOP, 10s)) << "Alt+F4 did not close the viewer";
  EXPECT_TRUE(Eventually([&] { return WindowOfThisProcess() == 0; }));
  KeyEvent(XK_Alt_L, false);
  const std::vector<uint8_t> alt = {kScancodeLeftAlt, 0, 0, 0};
  const long up = IndexOf(MSG_KEY_UP, &alt);
  EXPECT_GE(up, 0) << "Alt stays pressed on the panel";
  EXPECT_LT(up, IndexOf(MSG_REVERSE_STOP));
}

// The keyboard goes to another window while a key and the mouse button are held in the
// viewer: the panel gets the key-up and the touch's end at once, not when the user lets go.
TEST_F(EngineHostViewerInput, LosingTheKeyboardReleasesKeysAndTheTouch) {
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(d_, window_, &a), 0);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d_, window_, DefaultRootWindow(d_), a.width / 2, a.height / 2, &x, &y,
                        &child);
  XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d_, 1, True, CurrentTime);
  XSync(d_, False);
  ASSERT_TRUE(peer_.WaitFor(MSG_TOUCH_DOWN, 10s)) << "the press did not reach the panel";
  KeyEvent(XK_a, true);
  ASSERT_TRUE(WaitForKey(MSG_KEY_DOWN, kScancodeA));

  const Window other = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 200, 0, 0, 0);
  XMapRaised(d_, other);
  XSync(d_, False);
  ASSERT_TRUE(Eventually([&] { return Viewable(other); }));
  XSetInputFocus(d_, other, RevertToParent, CurrentTime);
  XSync(d_, False);
  EXPECT_TRUE(peer_.WaitFor(MSG_TOUCH_UP, 10s)) << "the touch stays down on the panel";
  EXPECT_TRUE(WaitForKey(MSG_KEY_UP, kScancodeA)) << "the key stays down on the panel";

  KeyEvent(XK_a, false);
  XTestFakeButtonEvent(d_, 1, False, CurrentTime);
  XDestroyWindow(d_, other);
  XSync(d_, False);
}

// The panel announces a screen of width 0: the running viewer goes, nothing is asked of the
// panel, and the projection is over.
TEST_F(EngineHostViewerInput, AScreenOfWidthZeroEndsTheViewer) {
  ASSERT_TRUE(peer_.Send(MSG_RECEIVER_SCREEN_SIZE, Be32s({0, 1080})));
  EXPECT_TRUE(Eventually([&] { return WindowOfThisProcess() == 0; })) << "the viewer stayed";
  EXPECT_TRUE(Eventually([&] { return engine().CastState() == CAST_IDLE; }));
  EXPECT_FALSE(engine().ReverseProjectionActive());
  EXPECT_EQ(peer_.Count(MSG_REVERSE_REQUEST), 1u);
  EXPECT_EQ(peer_.Count(MSG_REVERSE_STOP), 0u);
}

}  // namespace
}  // namespace tolvane
