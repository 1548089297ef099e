#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "engine/reverse/yuv_player.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/viewer_recorder.h"
#include "tests/support/window_grab.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tolvane {
namespace {

// The viewer's thread, SDL and this test all use Xlib.
const bool kXThreads = XInitThreads() != 0;

using namespace std::chrono_literals;
using test::Eventually;
using test::Rgb;

std::vector<uint8_t> Pointer(uint32_t x, uint32_t y) {
  return {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x),
          uint8_t(y >> 24), uint8_t(y >> 16), uint8_t(y >> 8), uint8_t(y),
          0, 0, 0, 0, 0, 0, 0, 0};
}

// An I420 picture: the left half red, the right half green. Chroma planes are
// (w + 1) / 2 x (h + 1) / 2, so odd sizes work too.
std::vector<uint8_t> RedGreenPicture(int w, int h) {
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<uint8_t> p(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* y = p.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + cw * ch;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) y[r * w + c] = c < w / 2 ? 82 : 145;
  }
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      const bool left = c < cw / 2;
      u[r * cw + c] = left ? 90 : 54;
      v[r * cw + c] = left ? 240 : 34;
    }
  }
  return p;
}

class YUVPlayerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kXThreads);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X server";
    Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
  }
  void TearDown() override {
    player_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
    Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  }

  // A viewer for a 1920 x 1080 panel on a 1920 x 1080 primary screen, open and focused.
  void Open(std::function<std::string()> title = nullptr, PictureSize panel = {1920, 1080},
            PictureSize screen = {1920, 1080}) {
    ViewerHooks hooks;
    hooks.link = recorder_.Link();
    if (sendOverride_) hooks.link.send = sendOverride_;
    hooks.primaryScreen = [screen] { return screen; };
    hooks.screenDpi = [] { return 96; };
    hooks.title = std::move(title);
    player_ = std::make_unique<YUVPlayer>(panel.width, panel.height, hooks);
    player_->Wake();
    ASSERT_TRUE(Eventually([&] { return player_->LoopRunning() && Viewable(); }))
        << "the viewer window did not appear";
    window_ = player_->NativeWindow();
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(Eventually([&] {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      return focus == window_;
    }));
  }

  bool Viewable() {
    const unsigned long w = player_->NativeWindow();
    if (w == 0) return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) != 0 && a.map_state == IsViewable;
  }

  XWindowAttributes Attributes() {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window_, &a);
    return a;
  }

  void MoveTo(int x, int y) {
    int rx = 0;
    int ry = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(30ms);
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(30ms);
  }
  void Click(int x, int y, unsigned button = 1) {
    MoveTo(x, y);
    Button(button, true);
    Button(button, false);
  }
  void Key(const char* name) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

  void CloseByWindowManager() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &e);
    XSync(display_, False);
  }

  std::string Title() {
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window_, name, 0, 1024, False, utf8, &type, &format, &n,
                           &after, &data) == Success && data != nullptr) {
      title.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return title;
  }

  test::WindowPicture Grab(const char* name) { return test::GrabWindow(window_, name); }

  Display* display_ = nullptr;
  test::ViewerRecorder recorder_;
  std::function<int(uint16_t, const uint8_t*, size_t)> sendOverride_;
  std::unique_ptr<YUVPlayer> player_;
  Window window_ = 0;
};

TEST_F(YUVPlayerX11Test, OpensAtTheViewerSizeAndShowsThePicture) {
  Engine().viewerShown = 0;
  Open();
  const XWindowAttributes a = Attributes();
  EXPECT_EQ(a.width, 1440);
  EXPECT_EQ(a.height, 810);
  EXPECT_EQ(Title(), "");
  EXPECT_EQ(player_->GetWidth(), 1440);
  EXPECT_EQ(player_->GetHeight(), 810);

  const auto picture = RedGreenPicture(1440, 810);
  ASSERT_EQ(player_->ShowFrame(0, picture.data(), 1440, 810, int(picture.size())), 0);
  test::WindowPicture shot;
  const bool drawn = Eventually([&] {
    shot = Grab("viewer");
    const Rgb left = shot.At(360, 200);
    const Rgb right = shot.At(1080, 600);
    return left.r > 180 && left.g < 80 && right.g > 120 && right.r < 80;
  });
  const Rgb left = shot.At(360, 200);
  const Rgb right = shot.At(1080, 600);
  const Rgb overlay = shot.At(45, 795);  // the translucent white square over red
  EXPECT_TRUE(drawn) << "left " << left.r << "," << left.g << "," << left.b << " right "
                     << right.r << "," << right.g << "," << right.b;
  EXPECT_GT(overlay.r, 200);
  EXPECT_GT(overlay.g, 110);
  EXPECT_GT(overlay.b, 110);
  EXPECT_EQ(Engine().viewerShown.load(), 1);

  // Malformed pictures are refused.
  EXPECT_EQ(player_->ShowFrame(0, picture.data(), 1440, 810, 100), -1);
  EXPECT_EQ(player_->ShowFrame(0, nullptr, 1440, 810, int(picture.size())), -1);
  EXPECT_EQ(player_->ShowFrame(0, picture.data(), 1441, 811, int(picture.size())), -1);
  EXPECT_EQ(player_->ShowFrame(0, picture.data(), 0, 810, int(picture.size())), -1);
}

// With no screen size to scale to, the decoder hands over pictures at the panel's own
// size, odd or not; their chroma planes are rounded up.
TEST_F(YUVPlayerX11Test, ShowsOddSizedPictures) {
  Open();
  const PictureSize sizes[] = {{1439, 809}, {1440, 811}, {721, 810}};
  for (const PictureSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const auto picture = RedGreenPicture(size.width, size.height);
    ASSERT_EQ(player_->ShowFrame(0, picture.data(), size.width, size.height,
                                 int(picture.size())),
              0);
    Rgb left{}, right{};
    EXPECT_TRUE(Eventually([&] {
      const test::WindowPicture shot = Grab("viewer-odd");
      left = shot.At(360, 600);  // lower rows: misplaced chroma planes show here first
      right = shot.At(1080, 780);
      return left.r > 180 && left.g < 80 && right.g > 120 && right.r < 80;
    })) << "left " << left.r << "," << left.g << "," << left.b << " right " << right.r << ","
        << right.g << "," << right.b;
    // Black in between, so the next size must be drawn anew.
    std::vector<uint8_t> black(picture.size(), 128);
    std::fill(black.begin(), black.begin() + size.width * size.height, 16);
    ASSERT_EQ(player_->ShowFrame(0, black.data(), size.width, size.height, int(black.size())), 0);
    EXPECT_TRUE(Eventually([&] { return Grab("viewer-odd").At(360, 600).r < 40; }));
  }
}

TEST_F(YUVPlayerX11Test, WindowSizeFollowsThePanelAndTheScreen) {
  struct Case {
    PictureSize panel, screen, window;
  } const cases[] = {
      {{3840, 2160}, {1920, 1080}, {1440, 810}},
      {{1080, 1920}, {1920, 1080}, {556, 990}},
      {{1080, 1080}, {1920, 1080}, {990, 990}},
      {{1920, 1080}, {1366, 768}, {1024, 576}},
      {{1080, 1920}, {1366, 768}, {378, 672}},
  };
  for (const auto& c : cases) {
    Open(nullptr, c.panel, c.screen);
    const XWindowAttributes a = Attributes();
    EXPECT_EQ(a.width, c.window.width) << c.panel.width << "x" << c.panel.height;
    EXPECT_EQ(a.height, c.window.height) << c.panel.width << "x" << c.panel.height;
    player_.reset();
  }
}

TEST_F(YUVPlayerX11Test, ResizedWindowLetterboxesAndMapsThroughTheBars) {
  Open();
  XResizeWindow(display_, window_, 1600, 800);
  XSync(display_, False);
  ASSERT_TRUE(Eventually([&] { return Attributes().width == 1600 && Attributes().height == 800; }));
  std::this_thread::sleep_for(300ms);  // SDL takes in the new size
  // The picture is now 1422 wide from x = 89: a press in the bar is dropped, the release
  // there lands on the picture's edge.
  Click(50, 100);
  ASSERT_TRUE(recorder_.WaitSent(1));
  Click(89 + 711, 400);
  ASSERT_TRUE(recorder_.WaitSent(3));
  const auto sent = recorder_.SentMessages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, MSG_TOUCH_UP);
  EXPECT_EQ(sent[0].payload, Pointer(0, 134));
  EXPECT_EQ(sent[1].type, MSG_TOUCH_DOWN);
  EXPECT_EQ(sent[1].payload, Pointer(960, 540));

  // Black bars either side of the picture.
  const auto picture = RedGreenPicture(1440, 810);
  ASSERT_EQ(player_->ShowFrame(0, picture.data(), 1440, 810, int(picture.size())), 0);
  Rgb bar{}, red{}, green{}, rightBar{};
  EXPECT_TRUE(Eventually([&] {
    const test::WindowPicture shot = Grab("viewer-resized");
    bar = shot.At(80, 400);
    red = shot.At(95, 400);
    green = shot.At(1505, 400);
    rightBar = shot.At(1515, 400);
    return red.r > 180 && green.g > 120;
  }));
  EXPECT_LT(bar.r + bar.g + bar.b, 30);
  EXPECT_LT(rightBar.r + rightBar.g + rightBar.b, 30);
  EXPECT_LT(red.g, 80);
  EXPECT_LT(green.r, 80);
}

TEST_F(YUVPlayerX11Test, TitleFromTheLookupIsCutTo31Characters) {
  Open([] { return std::string("Bildschirm des Panels \xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                               "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"); });
  EXPECT_EQ(Title(), "Bildschirm des Panels \xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC");
}

TEST_F(YUVPlayerX11Test, PointerKeysAndWheelReachThePanel) {
  Open();
  Click(720, 405);
  ASSERT_TRUE(recorder_.WaitSent(2));
  auto sent = recorder_.SentMessages();
  EXPECT_EQ(sent[0].type, MSG_TOUCH_DOWN);
  EXPECT_EQ(sent[0].payload, Pointer(960, 540));
  EXPECT_EQ(sent[1].type, MSG_TOUCH_UP);
  EXPECT_EQ(sent[1].payload, Pointer(960, 540));
  recorder_.Clear();

  // A drag: press, two moves, release.
  MoveTo(300, 300);
  Button(1, true);
  MoveTo(250, 280);
  MoveTo(200, 150);
  Button(1, false);
  ASSERT_TRUE(Eventually([&] { return recorder_.Count(MSG_TOUCH_UP) == 1; }));
  sent = recorder_.SentMessages();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front().type, MSG_TOUCH_DOWN);
  EXPECT_EQ(sent.front().payload, Pointer(400, 400));
  EXPECT_EQ(sent[sent.size() - 2].type, MSG_TOUCH_MOVE);
  EXPECT_EQ(sent[sent.size() - 2].payload, Pointer(266, 200));
  EXPECT_EQ(sent.back().payload, Pointer(266, 200));
  recorder_.Clear();

  Key("a");
  ASSERT_TRUE(recorder_.WaitSent(2));
  sent = recorder_.SentMessages();
  EXPECT_EQ(sent[0].type, MSG_KEY_DOWN);
  EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{4, 0, 0, 0}));  // SDL_SCANCODE_A
  EXPECT_EQ(sent[1].type, MSG_KEY_UP);
  recorder_.Clear();

  MoveTo(700, 400);
  Button(4, true);  // wheel up
  Button(4, false);
  Button(5, true);  // wheel down
  Button(5, false);
  ASSERT_TRUE(recorder_.WaitSent(2));
  sent = recorder_.SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, MSG_WHEEL);
  EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(sent[1].payload, (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(YUVPlayerX11Test, RevokedControlSendsNothingButTheSoundButtonWorks) {
  Open();
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  Click(720, 405);
  Key("b");
  Click(20, 780);  // the sound button
  ASSERT_TRUE(recorder_.WaitSent(1));
  ASSERT_TRUE(recorder_.WaitPost(UWM_VIEWER_SOUND_ON));
  // Control comes back: a click goes through again and marks the end of the sequence.
  Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
  Click(100, 100);
  ASSERT_TRUE(recorder_.WaitSent(3));
  const auto sent = recorder_.SentMessages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, MSG_VIEWER_SOUND_ON);
  EXPECT_EQ(sent[1].type, MSG_TOUCH_DOWN);
  EXPECT_EQ(sent[2].type, MSG_TOUCH_UP);
}

TEST_F(YUVPlayerX11Test, SoundButtonClicksAreConsumed) {
  Open();
  Click(20, 780);
  ASSERT_TRUE(recorder_.WaitPost(UWM_VIEWER_SOUND_ON));
  Click(30, 790);
  ASSERT_TRUE(recorder_.WaitPost(UWM_VIEWER_SOUND_OFF));
  std::this_thread::sleep_for(200ms);
  const auto sent = recorder_.SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, MSG_VIEWER_SOUND_ON);
  EXPECT_EQ(sent[1].type, MSG_VIEWER_SOUND_OFF);
  EXPECT_EQ(recorder_.Posts(), (std::vector<unsigned>{UWM_VIEWER_SOUND_ON, UWM_VIEWER_SOUND_OFF}));
  // Sound off again: the muted speaker in the corner.
  const test::WindowPicture shot = Grab("viewer-overlay");
  EXPECT_GT(shot.At(45, 795).r, 120);
  EXPECT_LT(shot.At(100, 100).r, 30);
}

TEST_F(YUVPlayerX11Test, ClosingTellsThePanelOnceAndTheNextViewerStillWorks) {
  Open();
  CloseByWindowManager();
  ASSERT_TRUE(recorder_.WaitPost(UWM_VIEWER_SOUND_OFF));
  ASSERT_TRUE(Eventually([&] { return !player_->LoopRunning(); }));
  // Pictures keep coming from the pipeline until the panel stops it: harmless.
  const auto picture = RedGreenPicture(1440, 810);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(player_->ShowFrame(0, picture.data(), 1440, 810, int(picture.size())), 0);
  }
  player_.reset();
  EXPECT_EQ(recorder_.Count(MSG_REVERSE_STOP), 1u);
  EXPECT_EQ(recorder_.SentMessages().size(), 1u);
  EXPECT_EQ(recorder_.Posts(), (std::vector<unsigned>{UWM_VIEWER_SOUND_OFF}));

  // SDL stays up for the process: a second viewer opens and takes input.
  recorder_.Clear();
  Open();
  Click(720, 405);
  ASSERT_TRUE(recorder_.WaitSent(2));
  EXPECT_EQ(recorder_.SentMessages()[0].type, MSG_TOUCH_DOWN);
}

// Over a real panel link to the scripted panel: the records arrive as framed messages.
TEST_F(YUVPlayerX11Test, InputTravelsOverThePanelLink) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  TcpClient client([](TcpClient&, const LinkMessage&) {});
  ASSERT_TRUE(client.Connect(peer.address()));
  ASSERT_TRUE(peer.Accept(5s));
  sendOverride_ = [&client](uint16_t type, const uint8_t* data, size_t len) {
    return client.Send(type, data, static_cast<int32_t>(len));
  };
  Open();
  Click(720, 405);
  Key("Return");
  const auto down = peer.WaitFor(MSG_TOUCH_DOWN, 5s);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->payload, Pointer(960, 540));
  ASSERT_TRUE(peer.WaitFor(MSG_TOUCH_UP, 5s).has_value());
  const auto key = peer.WaitFor(MSG_KEY_DOWN, 5s);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->payload, (std::vector<uint8_t>{40, 0, 0, 0}));  // SDL_SCANCODE_RETURN
  CloseByWindowManager();
  const auto stop = peer.WaitFor(MSG_REVERSE_STOP, 5s);
  ASSERT_TRUE(stop.has_value());
  EXPECT_TRUE(stop->payload.empty());
  player_.reset();
  client.Close(true);
}

TEST_F(YUVPlayerX11Test, DestroyingTheViewerPostsSoundOffWithoutAStop) {
  Open();
  player_.reset();
  EXPECT_EQ(recorder_.Posts(), (std::vector<unsigned>{UWM_VIEWER_SOUND_OFF}));
  EXPECT_EQ(recorder_.Count(MSG_REVERSE_STOP), 0u);
}

TEST_F(YUVPlayerX11Test, QuietViewerCountsAsShownAfterAWhile) {
  Engine().viewerShown = 0;
  Open();
  EXPECT_TRUE(Eventually([] { return Engine().viewerShown.load() == 1; }, 10s));
}

TEST_F(YUVPlayerX11Test, DestroyedBeforeItsWindowOpens) {
  ViewerHooks hooks;
  hooks.link = recorder_.Link();
  hooks.primaryScreen = [] { return PictureSize{1920, 1080}; };
  player_ = std::make_unique<YUVPlayer>(1920, 1080, hooks);
  player_.reset();  // still waiting for the panel's first data
  EXPECT_TRUE(recorder_.Posts().empty());
  EXPECT_TRUE(recorder_.SentMessages().empty());
}

}  // namespace
}  // namespace tolvane
