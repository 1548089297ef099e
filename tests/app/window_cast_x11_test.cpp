// Casting one window, as the user does it: the network window over the program's engine
// host, its share-content page with other programs' windows in the window list, a pointer
// click on a tile, and the scripted panel over loopback decoding what it is sent. Also the
// page's look with the fixture windows, compared with reviewed screenshots.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host.h"
#include "kit/tile_box.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/x11/x_error_trap.h"
#include "platform/x11/xfixes_cursor_source.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/support/window_gone_checks.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/support/network_window.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/fake_display_config.h"
#include "tests/support/private_desktop.h"
#include "tests/support/reference_picture.h"
#include "ui/dui_soft_form.h"
#include "ui/window_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Another program's window: one colour under a white band (a tool bar, which shows which
// way up its thumbnail is), placed where the window manager is asked to put it (left of
// the centred main window, so no click lands on it). With margins it is drawn the way a
// client-side-decorated window is: `width` x `height` shown inside invisible margins
// (black here, as a shadow without a compositor is) that _GTK_FRAME_EXTENTS announces.
class FixtureWindow {
 public:
  FixtureWindow(Display* d, int x, int y, int width, int height, unsigned long colour,
                const char* title, int margin_x = 0, int margin_y = 0)
      : d_(d), width_(width), height_(height), colour_(colour) {
    const int outer_w = width + 2 * margin_x, outer_h = height + 2 * margin_y;
    w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(outer_w),
                             static_cast<unsigned>(outer_h), 0, 0, 0x000000);
    XStoreName(d, w_, title);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x, hints.y = y, hints.width = outer_w, hints.height = outer_h;
    XSetWMNormalHints(d, w_, &hints);
    const long other_pid = getpid() + 1;  // our own windows never come into the list
    XChangeProperty(d, w_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&other_pid), 1);
    if (margin_x > 0 || margin_y > 0) {
      const long extents[4] = {margin_x, margin_x, margin_y, margin_y};  // l, r, t, b
      XChangeProperty(d, w_, XInternAtom(d, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
    }
    const Window content =
        XCreateSimpleWindow(d, w_, margin_x, margin_y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, 0, colour);
    XMapWindow(d, XCreateSimpleWindow(d, content, 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height / 6), 0, 0, 0xFFFFFF));
    XMapWindow(d, content);
    XMapRaised(d, w_);
    XSync(d, False);
  }
  ~FixtureWindow() {
    if (d_ == nullptr) return;
    XDestroyWindow(d_, w_);
    XSync(d_, False);
  }
  FixtureWindow(const FixtureWindow&) = delete;
  FixtureWindow& operator=(const FixtureWindow&) = delete;

  Window window() const { return w_; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t colour() const { return 0xFF000000u | static_cast<uint32_t>(colour_); }
  bool Viewable() const {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w_, &a) && a.map_state == IsViewable;
  }
  // Its program closes its connection: the server destroys the window with it.
  void GoesWithItsProgram() { d_ = nullptr; }

 private:
  Display* d_;
  Window w_ = 0;
  int width_, height_;
  unsigned long colour_;
};

// Another program with one window: a connection of its own to the X server, which it
// closes when it ends, as a program does; the server then destroys the window with it.
// A new client gets the lowest free slot of the server's, and with it that slot's
// window ids: a program started right after one left gets the window ids it had.
class OtherProgram {
 public:
  OtherProgram(int x, int y, int width, int height, unsigned long colour, const char* title)
      : d_(XOpenDisplay(nullptr)) {
    if (d_ != nullptr) {
      window_ = std::make_unique<FixtureWindow>(d_, x, y, width, height, colour, title);
    }
  }
  ~OtherProgram() { End(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Null when no connection was made.
  const FixtureWindow* window() const { return window_.get(); }

  void End() {
    if (d_ == nullptr) return;
    window_->GoesWithItsProgram();
    XCloseDisplay(d_);
    d_ = nullptr;
  }

 private:
  Display* d_;
  std::unique_ptr<FixtureWindow> window_;
};

// The last picture of the stream that follows the panel's nth video-format message.
struct DecodedPicture {
  int width = 0, height = 0;
  int pictures = 0;
  std::vector<uint8_t> i420;
  uint32_t At(int x, int y) const;  // ARGB
  uint32_t Centre() const { return At(width / 2, height / 2); }
};

int Clamp255(double v) { return std::clamp(static_cast<int>(v + 0.5), 0, 255); }

// The encoder converts with BT.601 in video range (libyuv's ARGBToI420).
uint32_t Bt601ToArgb(int y, int u, int v) {
  const double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
  return 0xFF000000u | static_cast<uint32_t>(Clamp255(c + 1.596 * e)) << 16 |
         static_cast<uint32_t>(Clamp255(c - 0.391 * d - 0.813 * e)) << 8 |
         static_cast<uint32_t>(Clamp255(c + 2.018 * d));
}

uint32_t DecodedPicture::At(int x, int y) const {
  const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
  if (x < 0 || y < 0 || x >= width || y >= height || i420.size() < luma + 2 * chroma) return 0;
  const size_t c = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
  return Bt601ToArgb(i420[static_cast<size_t>(y) * width + x], i420[luma + c],
                     i420[luma + chroma + c]);
}

DecodedPicture DecodeStream(const test::PanelPeer& peer, size_t format_index) {
  DecodedPicture out;
  test::H264TestDecoder decoder;
  size_t formats = 0;
  for (const auto& m : peer.Messages()) {
    if (m.type == MSG_VIDEO_FORMAT) ++formats;
    if (m.type != MSG_VIDEO_FRAME || formats != format_index + 1) continue;
    if (!decoder.Decode(m.payload.data(), m.payload.size())) continue;
    ++out.pictures;
    if (decoder.width() % 2 != 0 || decoder.height() % 2 != 0) continue;  // fixtures are even
    out.width = decoder.width();
    out.height = decoder.height();
    out.i420 = decoder.picture();
  }
  return out;
}

// Before the UI loop runs (WaitUntil needs it): the window manager has shown both.
bool BothViewable(const FixtureWindow& a, const FixtureWindow& b) {
  for (int i = 0; i < 250 && !(a.Viewable() && b.Viewable()); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  return a.Viewable() && b.Viewable();
}

std::pair<int, int> FormatSize(const test::PeerMessage& format) {
  wire::Reader r(format.payload.data(), format.payload.size());
  const int w = static_cast<int>(r.Be32());
  const int h = static_cast<int>(r.Be32());
  return r.ok() ? std::make_pair(w, h) : std::make_pair(0, 0);
}

class WindowCast : public test::KitX11Test {
 protected:
  void SetUp() override {
    KitX11Test::SetUp();
    if (IsSkipped()) return;
    // The window switches the default speaker; the sound tests' server is not ours.
    if (const char* pulse = std::getenv("PULSE_SERVER")) saved_pulse_ = pulse;
    setenv("PULSE_SERVER", "unix:/nonexistent/tolvane-no-sound-server", 1);
  }
  void TearDown() override {
    if (saved_pulse_.empty()) {
      unsetenv("PULSE_SERVER");
    } else {
      setenv("PULSE_SERVER", saved_pulse_.c_str(), 1);
    }
    KitX11Test::TearDown();
  }

  void Run(std::function<void()> drive) {
    test::KitTestLoop loop([] {}, std::move(drive), test::KitTestSkin::kEmbedded);
    loop.Run();
  }

  // The network window, centred and shown (UI thread).
  void Show(WindowEngine* engine) {
    form_ = test::ShowNetworkWindow(engine);
    ASSERT_NE(form_, nullptr);
    id_ = form_->id();
  }

  GtkWidget* Find(const char* name) const { return form_->FindWidget(name); }

  // The share-content page with its window list running. The device page's way there
  // (its share-options button) belongs to the network window's own flow; this is what
  // that flow ends in.
  void OpenSharePage() {
    OnUi([&] {
      KitShowControl(Find("mainPage"), false);
      KitShowControl(Find("secondPage"), true);
      form_->OnShareOptionsClicked(KitEventArgs{});
    });
  }

  // Waits until every fixture has a tile whose thumbnail shows its colour; the tiles'
  // indices, in the fixtures' order.
  std::vector<int> WaitForTiles(const std::vector<const FixtureWindow*>& fixtures) {
    std::vector<int> indices;
    const bool all = WaitUntil([&] {
      indices.clear();
      const auto entries = form_->windowItemProvider()->Entries();
      GtkWidget* box = Find("list_windows");
      for (const FixtureWindow* f : fixtures) {
        int index = -1;
        for (size_t i = 0; i < entries.size(); ++i) {
          if (entries[i].hWnd == f->window()) index = static_cast<int>(i);
        }
        GtkWidget* tile = index >= 0 ? KitTileBoxElementAt(box, static_cast<size_t>(index)) : nullptr;
        // Placed and drawn: a tile made in this pass has no size until the next layout.
        if (tile == nullptr || !gtk_widget_get_mapped(tile) ||
            gtk_widget_get_allocated_width(tile) <= 1 ||
            !test::NearColour(ThumbnailPixel(f->window(), 0.5, 0.5), f->colour())) {
          return false;
        }
        indices.push_back(index);
      }
      return true;
    });
    EXPECT_TRUE(all) << "a fixture window never came into the list with its thumbnail";
    return all ? indices : std::vector<int>();
  }

  // UI thread: a pixel of a window's thumbnail in the image cache, at fractions of its
  // width and height (0: no thumbnail).
  static uint32_t ThumbnailPixel(Window window, double fx, double fy) {
    cairo_surface_t* thumb = KitLookupImage("", "D:\\" + std::to_string(static_cast<long>(window)));
    if (thumb == nullptr) return 0;
    cairo_surface_flush(thumb);
    const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(thumb));
    const int w = cairo_image_surface_get_width(thumb), h = cairo_image_surface_get_height(thumb);
    const int x = std::min(w - 1, static_cast<int>(fx * w)), y = std::min(h - 1, static_cast<int>(fy * h));
    return px[y * (cairo_image_surface_get_stride(thumb) / 4) + x];
  }

  // A control's rectangle in the screen's pixels (GTK's are the scale's units).
  test::ScreenRect DeviceRectOf(std::function<GtkWidget*()> find) {
    test::ScreenRect r = RectOf(find);
    int factor = 1;
    OnUi([&] { factor = gtk_widget_get_scale_factor(GTK_WIDGET(form_->gtk_window())); });
    return {r.x * factor, r.y * factor, r.width * factor, r.height * factor};
  }

  // The window list as the window holds it, for a failure's message.
  std::string ListState(const test::ScreenRect& clicked) {
    std::string out = "clicked " + std::to_string(clicked.x) + "," + std::to_string(clicked.y) +
                      " " + std::to_string(clicked.width) + "x" + std::to_string(clicked.height);
    OnUi([&] {
      GtkWidget* box = Find("list_windows");
      out += "; first " + std::to_string(KitTileBoxFirstVisibleIndex(box)) + ", tiles " +
             std::to_string(KitTileBoxElementCount(box)) + ", entries:";
      for (const WindowItem& e : form_->windowItemProvider()->Entries()) {
        out += " " + std::to_string(e.hWnd) + " \"" + e.title + "\"";
      }
      for (size_t i = 0; i < KitTileBoxElementCount(box); ++i) {
        KitControl* c = KitControlOf(KitTileBoxElementAt(box, i));
        out += "; tile " + std::to_string(i) + (c != nullptr && c->hot ? " hot" : "") +
               (c != nullptr && c->pushed ? " pushed" : "");
      }
      out += gtk_widget_is_sensitive(box) ? "; sensitive" : "; not sensitive";
      if (GtkWidget* t = KitTileBoxElementAt(box, 1)) {
        out += gtk_widget_is_sensitive(t) ? " tile sensitive" : " tile not sensitive";
        out += gtk_widget_get_mapped(t) ? " mapped" : " unmapped";
        out += gtk_widget_get_child_visible(t) ? " child-visible" : " not child-visible";
      }
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = gdk_seat_get_pointer(seat);
      int px = 0, py = 0;
      GdkWindow* under = gdk_device_get_window_at_position(pointer, &px, &py);
      gpointer user = nullptr;
      if (under != nullptr) gdk_window_get_user_data(under, &user);
      out += std::string("; GDK window under pointer of ") +
             (user != nullptr ? G_OBJECT_TYPE_NAME(user) : "nobody") + " at " +
             std::to_string(px) + "," + std::to_string(py);
      if (user != nullptr && KitControlOf(GTK_WIDGET(user)) != nullptr) {
        out += " control " + KitControlOf(GTK_WIDGET(user))->name;
      }
      GtkWindow* top = form_->gtk_window();
      out += gtk_window_is_active(top) ? "; active" : "; not active";
      if (GtkWidget* grab = gtk_grab_get_current()) {
        out += std::string("; GTK grab on ") + G_OBJECT_TYPE_NAME(grab);
      }
    });
    return out;
  }

  // Returns once the window has handled the click: on a loaded machine the server may
  // pass the fake input on after the settling time.
  void ClickTile(int index) {
    const test::ScreenRect r = DeviceRectOf([&] {
      return KitTileBoxElementAt(Find("list_windows"), static_cast<size_t>(index));
    });
    ASSERT_GT(r.width, 1) << "the tile is not laid out";
    WindowItem item;
    ASSERT_TRUE(form_->windowItemProvider()->EntryAt(index, &item));
    Click(r.cx(), r.cy());
    EXPECT_TRUE(WaitUntil([&] { return form_->selectedWindow() == item.hWnd; }))
        << "the click on the tile chose nothing; under the pointer: " << WhatIsAt(r.cx(), r.cy())
        << "; " << ListState(r);
  }

  // Somewhere over no window: no control shows its hover state.
  void PointerAway() { Move(DisplayWidth(d_, 0) - 4, DisplayHeight(d_, 0) - 4); }

  // The window against tests/app/reference/<name>_<scale>.png; the per mille of pixels
  // that differ (-1: no reference, or another size).
  int CompareWindow(const std::string& name) {
    const test::ScreenRect r = DeviceRectOf([&] { return KitFormRootControl(form_); });
    const std::string file = name + "_" + std::to_string(KitDisplayScale()) + ".png";
    return test::CompareWithReference(
        [&] { return test::CaptureScreenArea(d_, r.x, r.y, r.width, r.height); },
        std::string(TOLVANE_SOURCE_DIR) + "/tests/app/reference/" + file, "actual_" + file);
  }

  // The scripted panel on loopback, answering as a panel that accepts a cast.
  void ListenAsPanel(test::PanelPeer* peer) {
    ASSERT_TRUE(peer->Listen());
    setenv("TOLVANE_PANEL_PORT", std::to_string(peer->port()).c_str(), 1);
    peer->ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer->ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  }

  // The program's engine host; only the monitor layout is a stand-in (the extended-monitor
  // choice is not cast here, and the shared test server's outputs are not ours to switch).
  std::unique_ptr<EngineHost> MakeEngineHost() {
    EngineHost::Options options;
    options.displayConfig =
        test::FakeDisplayConfig::OneScreen(DisplayWidth(d_, 0), DisplayHeight(d_, 0));
    return std::make_unique<EngineHost>(options);
  }

  // Driver thread: the network window over `engine`, connected to the panel, on its
  // share-content page.
  void ShowConnectedOnSharePage(WindowEngine* engine, test::PanelPeer* peer) {
    OnUi([&] { Show(engine); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    ASSERT_TRUE(engine->ConnectToAddress("127.0.0.1"));
    ASSERT_TRUE(peer->Accept(5s));
    ASSERT_TRUE(peer->WaitFor(MSG_HOST_HELLO, 5s));
    ASSERT_TRUE(WaitUntil([&] { return engine->PanelConnected(); }));
    OpenSharePage();
  }

  void ClickControl(const char* name) {
    const test::ScreenRect r = DeviceRectOf([&] { return Find(name); });
    Click(r.cx(), r.cy());
  }

  // Driver thread: the share button, then "OK" in the confirmation box, with the pointer.
  void StartShareByButton() {
    // The device line enables the button once a panel is connected; this window shows
    // the share-content page instead.
    OnUi([&] { KitEnableControl(Find("btn_share_start"), true); });
    ClickControl("btn_share_start");
    const KitWindowId box = WaitForShownForm("ShareTipsUIForm");
    ASSERT_NE(box, 0u) << "no confirmation";
    const test::ScreenRect r =
        DeviceRectOf([&] { return KitFindControlByName(KitFindForm(box), "btn_accept"); });
    Click(r.cx(), r.cy());
    ASSERT_TRUE(WaitUntil([&] { return KitFindForm(box) == nullptr; }));
  }

  void EndCast(WindowEngine* engine, test::PanelPeer* peer) {
    OnUi([&] { engine->StopSharing(0); });
    EXPECT_EQ(engine->CastState(), CAST_IDLE);
    engine->Disconnect();
    engine->SetMainWindow(nullptr);
    peer->Stop();
    unsetenv("TOLVANE_PANEL_PORT");
  }

  // Driver thread: whether the server no longer has `window` (when its program closed its
  // connection: it had dealt with that, and the program's slot is free).
  bool Gone(Window window) {
    XErrorTrap trap(d_);
    XWindowAttributes a{};
    XGetWindowAttributes(d_, window, &a);
    return trap.Failed();
  }

  // Driver thread: whether some client keeps `window` rendered off screen; the server
  // names a pixmap of its picture only then.
  bool KeptOffScreen(Window window) {
    XErrorTrap trap(d_);
    const Pixmap picture = XCompositeNameWindowPixmap(d_, window);
    const bool named = !trap.Failed();
    XFreePixmap(d_, picture);
    return named;
  }

  // Driver thread: whether the list holds `window`.
  bool Listed(Window window) {
    bool listed = false;
    OnUi([&] {
      for (const WindowItem& item : form_->windowItemProvider()->Entries()) {
        listed = listed || item.hWnd == window;
      }
    });
    return listed;
  }

  // Driver thread: how many pixels of `window`'s tile on the screen are near `colour`
  // (0 while it has no tile in view).
  int TilePixelsNear(Window window, uint32_t colour) {
    int index = -1;
    OnUi([&] {
      const auto entries = form_->windowItemProvider()->Entries();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hWnd == window) index = static_cast<int>(i);
      }
    });
    if (index < 0) return 0;
    const test::ScreenRect r = DeviceRectOf([&] {
      return KitTileBoxElementAt(Find("list_windows"), static_cast<size_t>(index));
    });
    if (r.width <= 1 || r.height <= 1) return 0;
    cairo_surface_t* shot = test::CaptureScreenArea(d_, r.x, r.y, r.width, r.height);
    if (shot == nullptr) return 0;
    int near = 0;
    for (int y = 0; y < r.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(shot) +
                                                          y * cairo_image_surface_get_stride(shot));
      for (int x = 0; x < r.width; ++x) near += test::NearColour(row[x], colour) ? 1 : 0;
    }
    cairo_surface_destroy(shot);
    return near;
  }

  std::string saved_pulse_;
  DuiSoftForm* form_ = nullptr;
  KitWindowId id_ = 0;
};

// A click on a window's tile, then the share button and the confirmation, make the cast
// that window: the panel decodes pictures of its size and colour, not the other fixture's
// nor the desktop's. A click on the other tile while the cast runs moves the cast over
// to that window.
TEST_F(WindowCast, ClickingAWindowsTileCastsThatWindow) {
  FixtureWindow red(d_, 40, 40, 480, 270, 0xC83232, "Red fixture");
  FixtureWindow blue(d_, 40, 400, 320, 400, 0x2850C8, "Blue fixture");
  ASSERT_TRUE(BothViewable(red, blue));
  test::PanelPeer peer;
  ListenAsPanel(&peer);
  std::unique_ptr<EngineHost> host = MakeEngineHost();
  WindowEngine& engine = *host;
  Run([&] {
    ShowConnectedOnSharePage(&engine, &peer);
    std::vector<int> tiles = WaitForTiles({&red, &blue});
    ASSERT_EQ(tiles.size(), 2u);
    OnUi([&] { EXPECT_EQ(engine.ShareType(), SHARE_MIRROR); });
    ClickTile(tiles[0]);
    OnUi([&] {
      EXPECT_EQ(form_->selectedWindow(), red.window());
      EXPECT_TRUE(KitIsOptionSelected(Find("share_content_window")));
      EXPECT_EQ(engine.ShareType(), SHARE_WINDOW);
    });
    StartShareByButton();
    ASSERT_TRUE(WaitUntil([&] { return engine.CastState() == CAST_ACTIVE; }));

    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, 4, 20s)) << "no pictures came";
    const auto format = peer.WaitFor(MSG_VIDEO_FORMAT, 0ms);
    ASSERT_TRUE(format);
    EXPECT_EQ(FormatSize(*format), std::make_pair(red.width(), red.height()))
        << "the first cast picture is the chosen window's size";
    DecodedPicture picture = DecodeStream(peer, 0);
    EXPECT_GE(picture.pictures, 3);
    EXPECT_EQ(picture.width, red.width());
    EXPECT_EQ(picture.height, red.height());
    EXPECT_TRUE(test::NearColour(picture.Centre(), red.colour(), 32))
        << "decoded " << std::hex << picture.Centre();

    // The list keeps its order while the cast runs; the blue window's tile is where it was.
    OnUi([&] { EXPECT_EQ(form_->windowItemProvider()->SelectedIndex(), tiles[0]); });
    const size_t frames_before = peer.Count(MSG_VIDEO_FRAME);
    ClickTile(tiles[1]);
    OnUi([&] { EXPECT_EQ(form_->selectedWindow(), blue.window()); });
    const auto second = peer.WaitFor(MSG_VIDEO_FORMAT, 20s, 1);
    ASSERT_TRUE(second) << "the cast did not move to the other window";
    EXPECT_EQ(FormatSize(*second), std::make_pair(blue.width(), blue.height()));
    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, frames_before + 4, 20s));
    picture = DecodeStream(peer, 1);
    EXPECT_EQ(picture.width, blue.width());
    EXPECT_EQ(picture.height, blue.height());
    EXPECT_TRUE(test::NearColour(picture.Centre(), blue.colour(), 32))
        << "decoded " << std::hex << picture.Centre();
    ClickControl("btn_share_stop");
    EXPECT_EQ(engine.CastState(), CAST_IDLE);
    EndCast(&engine, &peer);
  });
}

// Where the user is when the cast window is closed: still on the share-content page, the
// window list reading the windows, or back on the devices, the list idle.
class WindowCastClosed : public WindowCast, public testing::WithParamInterface<bool> {
 protected:
  bool BackOnTheDevices() const { return GetParam(); }
};

// The window being cast is closed by its program: the cast ends, and rather than leaving
// a choice that casts nothing, the window says why, drops the window from the list and
// chooses Desktop, so that the next Start casts the desktop. With the list idle, only the
// window's own removal takes the closed window out of the list.
TEST_P(WindowCastClosed, ClosingTheCastWindowEndsTheCastAndChoosesTheDesktop) {
  FixtureWindow red(d_, 40, 40, 480, 270, 0xC83232, "Red fixture");
  auto blue = std::make_unique<FixtureWindow>(d_, 40, 400, 320, 400, 0x2850C8, "Blue fixture");
  ASSERT_TRUE(BothViewable(red, *blue));
  const Window gone = blue->window();
  test::PanelPeer peer;
  ListenAsPanel(&peer);
  std::unique_ptr<EngineHost> host = MakeEngineHost();
  WindowEngine& engine = *host;
  Run([&] {
    ShowConnectedOnSharePage(&engine, &peer);
    std::vector<int> tiles = WaitForTiles({&red, blue.get()});
    ASSERT_EQ(tiles.size(), 2u);
    ClickTile(tiles[1]);
    OnUi([&] { EXPECT_EQ(form_->selectedWindow(), gone); });
    StartShareByButton();
    ASSERT_TRUE(WaitUntil([&] { return engine.CastState() == CAST_ACTIVE; }));
    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, 2, 20s)) << "no pictures came";
    if (BackOnTheDevices()) {
      ClickControl("returnBtn");
      ASSERT_TRUE(WaitMapped([&] { return Find("frame_device_list"); }));
      OnUi([&] { ASSERT_FALSE(form_->windowListActive()) << "the list still reads the windows"; });
    }

    blue.reset();  // its program closes it
    ASSERT_TRUE(peer.WaitFor(MSG_CAST_STOPPED, 20s)) << "the cast went on without its window";
    KitWindowId toast = 0;
    ASSERT_TRUE(WaitUntil([&] { return (toast = OpenFormOf("UpdateToast")) != 0; }))
        << "the cast ended silently";
    OnUi([&] {
      test::ExpectDesktopChosenAfterWindowGone(form_, toast);
      if (BackOnTheDevices()) test::ExpectClosedWindowRemovedFromIdleList(form_, gone);
    });
    if (!BackOnTheDevices()) {
      EXPECT_TRUE(WaitUntil([&] {
        const auto entries = form_->windowItemProvider()->Entries();
        return std::none_of(entries.begin(), entries.end(),
                            [&](const WindowItem& item) { return item.hWnd == gone; });
      })) << "the closed window stayed in the list";
    }
    EXPECT_EQ(engine.ShareType(), SHARE_MIRROR);

    // The next Start casts the desktop (the toast, over the window, goes first).
    Key(XK_Escape);
    ASSERT_TRUE(WaitUntil([] { return OpenFormOf("UpdateToast") == 0; }));
    const size_t formats = peer.Count(MSG_VIDEO_FORMAT);
    StartShareByButton();
    const auto desktop = peer.WaitFor(MSG_VIDEO_FORMAT, 20s, formats);
    ASSERT_TRUE(desktop) << "the next Start cast nothing";
    EXPECT_EQ(engine.CastState(), CAST_ACTIVE);
    const auto [width, height] = FormatSize(*desktop);
    EXPECT_NE(std::make_pair(width, height), std::make_pair(320, 400));
    EXPECT_NE(std::make_pair(width, height), std::make_pair(red.width(), red.height()));
    ASSERT_GT(height, 0);
    EXPECT_NEAR(static_cast<double>(width) / height,
                static_cast<double>(DisplayWidth(d_, 0)) / DisplayHeight(d_, 0), 0.02)
        << "the picture is not the screen's: " << width << "x" << height;
    ClickControl("btn_share_stop");
    EndCast(&engine, &peer);
  });
}

INSTANTIATE_TEST_SUITE_P(WhereTheUserIs, WindowCastClosed, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "BackOnTheDevices" : "OnTheSharePage";
                         });

// A desktop cast takes a window picked during it at once, and goes back to the desktop
// when that is picked again: every source change reaches the panel as a new picture
// format, as a change from one window to another does.
TEST_F(WindowCast, PickingAWindowOrTheDesktopDuringACastMovesTheCast) {
  FixtureWindow red(d_, 40, 40, 480, 270, 0xC83232, "Red fixture");
  FixtureWindow blue(d_, 40, 400, 320, 400, 0x2850C8, "Blue fixture");
  ASSERT_TRUE(BothViewable(red, blue));
  test::PanelPeer peer;
  ListenAsPanel(&peer);
  std::unique_ptr<EngineHost> host = MakeEngineHost();
  WindowEngine& engine = *host;
  Run([&] {
    ShowConnectedOnSharePage(&engine, &peer);
    std::vector<int> tiles = WaitForTiles({&red, &blue});
    ASSERT_EQ(tiles.size(), 2u);
    OnUi([&] { EXPECT_TRUE(KitIsOptionSelected(Find("share_content_desktop"))); });
    StartShareByButton();
    ASSERT_TRUE(WaitUntil([&] { return engine.CastState() == CAST_ACTIVE; }));
    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, 4, 20s)) << "no pictures came";
    const auto desktop = peer.WaitFor(MSG_VIDEO_FORMAT, 0ms);
    ASSERT_TRUE(desktop);
    ASSERT_NE(FormatSize(*desktop), std::make_pair(red.width(), red.height()));

    size_t frames = peer.Count(MSG_VIDEO_FRAME);
    ClickTile(tiles[0]);
    OnUi([&] { EXPECT_EQ(engine.ShareType(), SHARE_WINDOW); });
    const auto window = peer.WaitFor(MSG_VIDEO_FORMAT, 20s, 1);
    ASSERT_TRUE(window) << "the cast stayed on the desktop";
    EXPECT_EQ(FormatSize(*window), std::make_pair(red.width(), red.height()));
    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, frames + 4, 20s));
    const DecodedPicture picture = DecodeStream(peer, 1);
    EXPECT_TRUE(test::NearColour(picture.Centre(), red.colour(), 32))
        << "decoded " << std::hex << picture.Centre();

    frames = peer.Count(MSG_VIDEO_FRAME);
    ClickControl("share_content_desktop");
    OnUi([&] { EXPECT_EQ(engine.ShareType(), SHARE_MIRROR); });
    const auto back = peer.WaitFor(MSG_VIDEO_FORMAT, 20s, 2);
    ASSERT_TRUE(back) << "the cast stayed on the window";
    EXPECT_EQ(FormatSize(*back), FormatSize(*desktop));
    EXPECT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, frames + 4, 20s));
    ClickControl("btn_share_stop");
    EXPECT_EQ(engine.CastState(), CAST_IDLE);
    EndCast(&engine, &peer);
  });
}

// A client-side-decorated window draws its own title bar inside invisible margins (its
// shadow and resize border, announced by _GTK_FRAME_EXTENTS). Its tile, its place in the
// list and its cast show what the user sees of it: the margins are left out, and the
// pointer over it is placed on the cast picture as over the window's shown part.
TEST_F(WindowCast, AClientDecoratedWindowIsShownAndCastWithoutItsMargins) {
  FixtureWindow green(d_, 40, 40, 480, 270, 0x30A050, "Client-decorated fixture", 40, 50);
  // Only its margins make this one big enough for the list: shown, it is too small.
  FixtureWindow sliver(d_, 40, 500, 40, 30, 0x808080, "Small client-decorated fixture", 30, 30);
  ASSERT_TRUE(BothViewable(green, sliver));
  test::PanelPeer peer;
  ListenAsPanel(&peer);
  std::unique_ptr<EngineHost> host = MakeEngineHost();
  WindowEngine& engine = *host;
  Run([&] {
    ShowConnectedOnSharePage(&engine, &peer);
    std::vector<int> tiles = WaitForTiles({&green});
    ASSERT_EQ(tiles.size(), 1u);
    OnUi([&] {
      // The thumbnail is the shown part: its tool bar on top, the card's ground at its
      // sides (the shown part is narrower than a tile), no black margin anywhere.
      EXPECT_TRUE(test::NearColour(ThumbnailPixel(green.window(), 0.5, 0.05), 0xFFFFFFFF, 8))
          << std::hex << ThumbnailPixel(green.window(), 0.5, 0.05);
      EXPECT_TRUE(test::NearColour(ThumbnailPixel(green.window(), 0.02, 0.5), 0xFFD9E3E6, 8))
          << std::hex << ThumbnailPixel(green.window(), 0.02, 0.5);
      for (const auto& entry : form_->windowItemProvider()->Entries()) {
        EXPECT_NE(entry.hWnd, sliver.window()) << "a 40x30 window is listed";
      }
    });
    ClickTile(tiles[0]);
    OnUi([&] {
      EXPECT_EQ(form_->selectedWindow(), green.window());
      engine.StartSharing(0);  // the button's way there is the test above's
    });
    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, 4, 20s)) << "no pictures came";
    const auto format = peer.WaitFor(MSG_VIDEO_FORMAT, 0ms);
    ASSERT_TRUE(format);
    EXPECT_EQ(FormatSize(*format), std::make_pair(green.width(), green.height()));
    const DecodedPicture picture = DecodeStream(peer, 0);
    EXPECT_TRUE(test::NearColour(picture.Centre(), green.colour(), 32))
        << "decoded " << std::hex << picture.Centre();
    for (const auto& [x, y] : {std::make_pair(3, 3), std::make_pair(picture.width - 4, 3)}) {
      EXPECT_TRUE(test::NearColour(picture.At(x, y), 0xFFFFFFFF, 32))
          << "the tool bar's corner " << x << "," << y << " decoded " << std::hex
          << picture.At(x, y);
    }
    for (const auto& [x, y] : {std::make_pair(3, picture.height - 4),
                               std::make_pair(picture.width - 4, picture.height - 4)}) {
      EXPECT_TRUE(test::NearColour(picture.At(x, y), green.colour(), 32))
          << "the bottom corner " << x << "," << y << " decoded " << std::hex
          << picture.At(x, y);
    }
    // The pointer over the shown part's top-left corner is at 0,0 of the cast picture.
    std::unique_ptr<XFixesCursorSource> cursor = XFixesCursorSource::Open();
    ASSERT_NE(cursor, nullptr);
    Window child = 0;
    int root_x = 0, root_y = 0, wx = -1, wy = -1;
    XTranslateCoordinates(d_, green.window(), DefaultRootWindow(d_), 40, 50, &root_x, &root_y,
                          &child);
    ASSERT_TRUE(cursor->RootToWindow(green.window(), root_x, root_y, &wx, &wy));
    EXPECT_EQ(std::make_pair(wx, wy), std::make_pair(0, 0));
    EndCast(&engine, &peer);
  });
}

// The share-content page as it opens (the desktop chosen, the window choice waiting for a
// tile, the other programs' windows as thumbnails), then with a window picked by a click:
// the window choice lit, the picked tile framed and, under the pointer, masked; then with
// the desktop chosen again, as it opened, the tile without its frame.
// TOLVANE_UPDATE_REFERENCES=1 writes new references into the source tree for review.
TEST_F(WindowCast, TheSharePageAndItsWindowListLookAsReviewed) {
  FixtureWindow red(d_, 40, 40, 480, 270, 0xC83232, "Red fixture");
  FixtureWindow blue(d_, 40, 400, 320, 400, 0x2850C8, "Blue fixture");
  ASSERT_TRUE(BothViewable(red, blue));
  Run([&] {
    OnUi([&] { Show(nullptr); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    OpenSharePage();
    const std::vector<int> tiles = WaitForTiles({&red, &blue});
    ASSERT_EQ(tiles.size(), 2u);
    // Both windows are narrower than a tile: each thumbnail keeps the window's proportions,
    // with the card's ground at its sides, and the window's tool bar on top.
    OnUi([&] {
      for (const FixtureWindow* f : {&red, &blue}) {
        EXPECT_TRUE(test::NearColour(ThumbnailPixel(f->window(), 0.02, 0.5), 0xFFD9E3E6, 8))
            << std::hex << ThumbnailPixel(f->window(), 0.02, 0.5);
        EXPECT_TRUE(test::NearColour(ThumbnailPixel(f->window(), 0.5, 0.05), 0xFFFFFFFF, 8))
            << std::hex << ThumbnailPixel(f->window(), 0.5, 0.05);
      }
    });
    PointerAway();
    int differing = CompareWindow("share_content");
    EXPECT_GE(differing, 0) << "no reference, or the window's size differs";
    EXPECT_LE(differing, 5) << "per mille of pixels differ; see actual_share_content_*.png";
    // The tile alone: its frame is too thin a part of the window to tell there.
    const test::ScreenRect tile = DeviceRectOf([&] {
      return KitTileBoxElementAt(Find("list_windows"), static_cast<size_t>(tiles[0]));
    });
    const auto capture_tile = [&] {
      return test::CaptureScreenArea(d_, tile.x, tile.y, tile.width, tile.height);
    };
    cairo_surface_t* resting_tile = capture_tile();
    ASSERT_NE(resting_tile, nullptr);

    ClickTile(tiles[0]);
    OnUi([&] { EXPECT_EQ(form_->selectedWindow(), red.window()); });
    differing = CompareWindow("share_window_chosen");
    EXPECT_GE(differing, 0) << "no reference, or the window's size differs";
    EXPECT_LE(differing, 5) << "per mille of pixels differ; see actual_share_window_chosen_*.png";

    // The desktop chosen again: no window stays chosen or framed, the page is as it opened.
    ClickControl("share_content_desktop");
    OnUi([&] {
      EXPECT_EQ(form_->selectedWindow(), 0u);
      EXPECT_EQ(form_->windowItemProvider()->SelectedIndex(), -1);
    });
    PointerAway();
    differing = CompareWindow("share_content");
    EXPECT_GE(differing, 0) << "no reference, or the window's size differs";
    EXPECT_LE(differing, 5) << "per mille of pixels differ from the page as it opened; see "
                               "actual_share_content_*.png";
    Poll([&] {
      cairo_surface_t* now = capture_tile();
      differing = now != nullptr ? test::DifferingPerMille(now, resting_tile) : -1;
      if (now != nullptr) cairo_surface_destroy(now);
      return differing >= 0 && differing <= 5;
    });
    EXPECT_LE(differing, 5) << "per mille of the tile's pixels differ from its look unchosen";
    EXPECT_GE(differing, 0);
    cairo_surface_destroy(resting_tile);
  });
}

// The same at 200 %: the test above in a process of its own with GDK_SCALE=2 (GTK reads
// the scale once, when it opens the display), on a desktop of its own.
TEST_F(WindowCast, TheSharePageAndItsWindowListLookAsReviewedAt200Percent) {
  test::PrivateDesktop desktop;
  ASSERT_TRUE(desktop.Start()) << "no private X server with a window manager";
  EXPECT_TRUE(test::RunThisProgram("WindowCast.TheSharePageAndItsWindowListLookAsReviewed",
                                   desktop.display(), 2))
      << "the 200 % run failed (above)";
}

// A program started again often gets the window ids it had before: the server hands a
// new client the slot, and with it the ids, of one that left. The new window's tile shows
// its own picture, whether the list saw the old window go first (its page open all
// along) or read the windows again only with the new one there (the user turned to the
// devices and back meanwhile: the same id in two passes, another window).
class WindowListIdTakenOver : public WindowCast, public testing::WithParamInterface<bool> {
 protected:
  bool TurnedAwayMeanwhile() const { return GetParam(); }
};

TEST_P(WindowListIdTakenOver, TheNewWindowsTileShowsItsOwnPicture) {
  Run([&] {
    OnUi([&] { Show(nullptr); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    OpenSharePage();
    auto first = std::make_unique<OtherProgram>(40, 40, 480, 270, 0xC83232, "Program fixture");
    ASSERT_NE(first->window(), nullptr);
    ASSERT_FALSE(WaitForTiles({first->window()}).empty());
    const Window id = first->window()->window();
    if (TurnedAwayMeanwhile()) {
      ClickControl("returnBtn");
      ASSERT_TRUE(WaitMapped([&] { return Find("frame_device_list"); }));
    }
    first->End();
    ASSERT_TRUE(Poll([&] { return Gone(id); })) << "the window outlived its program";
    if (!TurnedAwayMeanwhile()) {
      ASSERT_TRUE(Poll([&] { return !Listed(id); })) << "the list kept the closed window";
    }

    OtherProgram again(40, 40, 480, 270, 0x2850C8, "Program fixture");
    ASSERT_NE(again.window(), nullptr);
    ASSERT_EQ(again.window()->window(), id)
        << "the program started again was not given the window id of the one that left "
           "(another client took the server's free slot in between): nothing to test";
    ASSERT_TRUE(Poll([&] { return again.window()->Viewable(); }));
    if (TurnedAwayMeanwhile()) OpenSharePage();
    PointerAway();  // no hover mask over the tile
    // The tile shows the new window: its thumbnail is mostly of its colour (the rest is
    // its tool bar and the card's ground), not a blank card, nor the old window's picture.
    int pixels = 0;
    Poll([&] { return (pixels = TilePixelsNear(id, again.window()->colour())) >= 3000; });
    EXPECT_GE(pixels, 3000) << "the tile of the window that took over the id lacks its picture";
    EXPECT_LT(TilePixelsNear(id, 0xFFC83232), 100) << "the tile shows the closed window";
  });
}

INSTANTIATE_TEST_SUITE_P(WhenTheListLooks, WindowListIdTakenOver, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnlyWithTheNewWindowThere" : "AsTheOldOneGoes";
                         });

// A window is rendered off screen for its thumbnail only while the list shows it: one
// that leaves the list (here it loses its title), though still on the screen, is given
// back to the ordinary drawing of the screen.
TEST_F(WindowCast, AWindowTheListNoLongerShowsIsNotKeptOffScreen) {
  FixtureWindow red(d_, 40, 40, 480, 270, 0xC83232, "Red fixture");
  FixtureWindow blue(d_, 40, 400, 320, 400, 0x2850C8, "Blue fixture");
  ASSERT_TRUE(BothViewable(red, blue));
  ASSERT_FALSE(KeptOffScreen(red.window())) << "another client renders it off screen";
  Run([&] {
    OnUi([&] { Show(nullptr); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    OpenSharePage();
    ASSERT_EQ(WaitForTiles({&red, &blue}).size(), 2u);
    EXPECT_TRUE(KeptOffScreen(red.window()));

    XDeleteProperty(d_, red.window(), XA_WM_NAME);
    XSync(d_, False);
    ASSERT_TRUE(Poll([&] { return !Listed(red.window()); })) << "an untitled window is listed";
    EXPECT_TRUE(Poll([&] { return !KeptOffScreen(red.window()); }))
        << "a window the list no longer shows stays rendered off screen";
    EXPECT_TRUE(red.Viewable());
    EXPECT_TRUE(KeptOffScreen(blue.window())) << "the window still listed is no longer off screen";
  });
}

}  // namespace
}  // namespace tolvane
