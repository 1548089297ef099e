// The cursor thread on the test X server: the pointer driven with xdotool, cursors set
// with XDefineCursor, and the records checked byte by byte as the panel receives them.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/companions/cursor_streamer.h"
#include "link/byte_order.h"
#include "link/tcp_client.h"
#include "link/msg_types.h"
#include "platform/x11/xfixes_cursor_source.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/sent_messages.h"
#include "tests/support/thread_heap_counter.h"


namespace tolvane {
namespace {

using namespace std::chrono_literals;

class MutableGeometry : public CursorGeometrySource {
 public:
  MutableGeometry() {
    g_.primaryWidth = 1920;
    g_.primaryHeight = 1080;
  }
  CursorGeometry Current() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return g_;
  }
  bool ConsumeRestarted() override { return restarted_.exchange(false); }
  void Set(const CursorGeometry& g) {
    std::lock_guard<std::mutex> lock(mutex_);
    g_ = g;
  }
  std::atomic<bool> restarted_{false};

 private:
  std::mutex mutex_;
  CursorGeometry g_;
};

void MovePointer(int x, int y) {
  const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<uint8_t> PositionBytes(int32_t x, int32_t y, int32_t w, int32_t h) {
  std::vector<uint8_t> b(16);
  wire::WriteLe32(b.data(), static_cast<uint32_t>(x));
  wire::WriteLe32(b.data() + 4, static_cast<uint32_t>(y));
  wire::WriteLe32(b.data() + 8, static_cast<uint32_t>(w));
  wire::WriteLe32(b.data() + 12, static_cast<uint32_t>(h));
  return b;
}

class CursorStreamerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
    session_.castState = CAST_ACTIVE;
    MovePointer(5, 5);
  }
  void TearDown() override {
    if (streamer_) streamer_->Stop();
    if (display_ == nullptr) return;
    for (Cursor c : cursors_) XFreeCursor(display_, c);
    for (Window w : windows_) XDestroyWindow(display_, w);
    XCloseDisplay(display_);
  }

  void StartStreamer(CursorStreamer::Hooks hooks) {
    CursorStreamer::Timing t;
    t.settle = 0ms;
    auto source = XFixesCursorSource::Open();
    ASSERT_NE(source, nullptr);
    streamer_ = std::make_unique<CursorStreamer>(FlagsOf(session_), std::move(source), &geometry_,
                                                 std::move(hooks), t);
    streamer_->Start();
  }
  void StartRecording() {
    CursorStreamer::Hooks h;
    h.panelOther = sent_.Link("other");
    h.panel = sent_.Link("panel");
    h.dongle = sent_.Link("dongle");
    StartStreamer(std::move(h));
    ASSERT_TRUE(sent_.WaitFor("panel", MSG_CURSOR_SHAPE, 1)) << "the first pass sends the shape";
  }

  // Moves the pointer and waits for the position record the move brings.
  std::vector<uint8_t> MoveAndReceive(int x, int y) {
    const size_t before = sent_.Of("other", MSG_CURSOR_POSITION).size();
    MovePointer(x, y);
    if (!sent_.WaitFor("other", MSG_CURSOR_POSITION, before + 1)) return {};
    return sent_.Of("other", MSG_CURSOR_POSITION).back().payload;
  }
  // Moves the pointer where nothing is to be sent and gives the thread time to look.
  void MoveSilently(int x, int y) {
    MovePointer(x, y);
    std::this_thread::sleep_for(150ms);
  }

  // A two-colour 48x48 cursor: the left `split` columns red, the rest blue, hot (5, 9).
  Cursor TwoColourCursor(int split) {
    Pixmap source = XCreatePixmap(display_, root_, 48, 48, 1);
    Pixmap mask = XCreatePixmap(display_, root_, 48, 48, 1);
    GC gc = XCreateGC(display_, source, 0, nullptr);
    XSetForeground(display_, gc, 1);
    XFillRectangle(display_, mask, gc, 0, 0, 48, 48);
    XSetForeground(display_, gc, 0);
    XFillRectangle(display_, source, gc, 0, 0, 48, 48);
    XSetForeground(display_, gc, 1);
    XFillRectangle(display_, source, gc, 0, 0, static_cast<unsigned>(split), 48);
    XColor red{}, blue{};
    red.red = 0xFFFF;
    blue.blue = 0xFFFF;
    red.flags = blue.flags = DoRed | DoGreen | DoBlue;
    const Cursor c = XCreatePixmapCursor(display_, source, mask, &red, &blue, 5, 9);
    XFreeGC(display_, gc);
    XFreePixmap(display_, source);
    XFreePixmap(display_, mask);
    cursors_.push_back(c);
    return c;
  }

  // A managed window, or one the window manager leaves alone (override-redirect).
  Window MapWindow(int x, int y, unsigned w, unsigned h, bool override_redirect = false) {
    const Window win = XCreateSimpleWindow(display_, root_, x, y, w, h, 0, 0, 0xFFFFFF);
    XSetWindowAttributes a{};
    a.override_redirect = override_redirect ? True : False;
    XChangeWindowAttributes(display_, win, CWOverrideRedirect, &a);
    XSelectInput(display_, win, StructureNotifyMask);
    XMapRaised(display_, win);
    XEvent e;
    do XWindowEvent(display_, win, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    XSync(display_, False);
    windows_.push_back(win);
    return win;
  }

  // Waits until the server shows a cursor of this width.
  bool WaitForDisplayedWidth(int width) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      XFixesCursorImage* image = XFixesGetCursorImage(display_);
      const int shown = image != nullptr ? image->width : 0;
      if (image != nullptr) XFree(image);
      if (shown == width) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  Display* display_ = nullptr;
  Window root_ = None;
  std::vector<Cursor> cursors_;
  std::vector<Window> windows_;
  CastSession session_;
  MutableGeometry geometry_;
  test::SentMessages sent_;
  std::unique_ptr<CursorStreamer> streamer_;
};

TEST_F(CursorStreamerX11Test, DesktopPositionsSkipTheTopRow) {
  StartRecording();
  EXPECT_EQ(MoveAndReceive(100, 200), PositionBytes(100, 200, 1920, 1080));
  MoveSilently(300, 0);
  EXPECT_EQ(MoveAndReceive(300, 1), PositionBytes(300, 1, 1920, 1080));
  for (const auto& m : sent_.Of("other", MSG_CURSOR_POSITION)) {
    EXPECT_NE(wire::ReadLe32(m.payload.data() + 4), 0u) << "a position on the top row";
  }
  // Every position also goes to the dongle, the same record.
  ASSERT_TRUE(sent_.WaitFor("dongle", MSG_CURSOR_POSITION, sent_.Of("other", MSG_CURSOR_POSITION).size()));
  EXPECT_EQ(sent_.Of("dongle", MSG_CURSOR_POSITION).back().payload, PositionBytes(300, 1, 1920, 1080));
}

TEST_F(CursorStreamerX11Test, RestartedCaptureTakesTheScreenSizeAgain) {
  StartRecording();
  EXPECT_EQ(MoveAndReceive(100, 200), PositionBytes(100, 200, 1920, 1080));
  CursorGeometry g = geometry_.Current();
  g.primaryWidth = 1280;
  g.primaryHeight = 720;
  geometry_.Set(g);
  EXPECT_EQ(MoveAndReceive(110, 200), PositionBytes(110, 200, 1920, 1080)) << "until the restart";
  geometry_.restarted_ = true;
  EXPECT_EQ(MoveAndReceive(120, 200), PositionBytes(120, 200, 1280, 720));
}

TEST_F(CursorStreamerX11Test, WindowSourceUsesClientCoordinatesAndSize) {
  const Window win = MapWindow(400, 300, 640, 360);
  std::this_thread::sleep_for(100ms);  // let the window manager settle its frame
  int ox = 0, oy = 0;
  Window child = None;
  ASSERT_TRUE(XTranslateCoordinates(display_, win, root_, 0, 0, &ox, &oy, &child));
  CursorGeometry g = geometry_.Current();
  g.window = win;
  g.captureWidth = 640;
  g.captureHeight = 360;
  geometry_.Set(g);
  StartRecording();
  EXPECT_EQ(MoveAndReceive(ox - 20, oy + 40), PositionBytes(-20, 40, 640, 360));
  EXPECT_EQ(MoveAndReceive(ox + 639, oy + 359), PositionBytes(639, 359, 640, 360));
}

TEST_F(CursorStreamerX11Test, ExtendedDesktopMapsOntoTheVirtualMonitor) {
  CursorGeometry g = geometry_.Current();  // a 1920-wide primary, the monitor right of it
  g.extend = true;
  g.virtualWidth = 1280;
  g.virtualHeight = 720;
  g.monitorWidth = 1280;
  g.monitorX = 1920;
  geometry_.Set(g);
  StartRecording();
  EXPECT_EQ(MoveAndReceive(2560, 300), PositionBytes(640, 300, 1280, 720));
  MoveSilently(1000, 300);
  MoveSilently(1920, 310);  // still the primary's, as the panel counts
  EXPECT_EQ(MoveAndReceive(1921, 310), PositionBytes(1, 310, 1280, 720));
  for (const auto& m : sent_.Of("other", MSG_CURSOR_POSITION)) {
    EXPECT_LT(wire::ReadLe32(m.payload.data()), 1280u) << "a primary-screen position leaked";
  }
}

TEST_F(CursorStreamerX11Test, ColourCursorIsSentOncePerChange) {
  const Window pad = MapWindow(0, 0, 600, 600, true);
  XDefineCursor(display_, pad, TwoColourCursor(16));
  XSync(display_, False);
  MovePointer(100, 100);
  ASSERT_TRUE(WaitForDisplayedWidth(48));
  StartRecording();
  ASSERT_TRUE(sent_.WaitFor("panel", MSG_CURSOR_SHAPE, 1));
  const auto first = sent_.Of("panel", MSG_CURSOR_SHAPE).back().payload;
  ASSERT_EQ(first.size(), 32u + 9216u);
  std::vector<uint8_t> header(32);
  const uint32_t fields[] = {1, 5, 9, 48, 48, 9216, 32, 0};
  for (int i = 0; i < 8; ++i) wire::WriteLe32(header.data() + 4 * i, fields[i]);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 32), header);
  const uint8_t red[] = {0x00, 0x00, 0xFF, 0xFF}, blue[] = {0xFF, 0x00, 0x00, 0xFF};
  for (int y = 0; y < 48; y += 47) {
    for (int x : {0, 15, 16, 47}) {
      const uint8_t* px = first.data() + 32 + 4 * (y * 48 + x);
      EXPECT_EQ(std::vector<uint8_t>(px, px + 4), std::vector<uint8_t>(x < 16 ? red : blue, (x < 16 ? red : blue) + 4))
          << x << "," << y;
    }
  }
  EXPECT_TRUE(sent_.WaitFor("dongle", MSG_CURSOR_SHAPE, 1)) << "the dongle gets it too";

  for (int i = 1; i <= 5; ++i) MoveAndReceive(100 + i * 10, 100);
  EXPECT_EQ(sent_.Of("panel", MSG_CURSOR_SHAPE).size(), 1u) << "moves alone send no shape";

  XDefineCursor(display_, pad, TwoColourCursor(40));
  XSync(display_, False);
  ASSERT_TRUE(sent_.WaitFor("panel", MSG_CURSOR_SHAPE, 2));
  std::this_thread::sleep_for(200ms);
  const auto shapes = sent_.Of("panel", MSG_CURSOR_SHAPE);
  ASSERT_EQ(shapes.size(), 2u);
  const uint8_t* px = shapes[1].payload.data() + 32 + 4 * 30;
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), std::vector<uint8_t>(red, red + 4));
}

TEST_F(CursorStreamerX11Test, PanelPeerReceivesThemOverTheLink) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  TcpClient client([](TcpClient&, const LinkMessage&) {});
  ASSERT_TRUE(client.Connect(peer.address()));
  ASSERT_TRUE(peer.Accept(5s));
  struct StopFirst {  // the thread uses the client: it ends before the client goes
    std::unique_ptr<CursorStreamer>& streamer;
    ~StopFirst() {
      if (streamer) streamer->Stop();
    }
  } stop_first{streamer_};
  CursorStreamer::Hooks h;
  h.panelOther = h.panel = [&client](uint16_t type, const uint8_t* data, size_t len) {
    return client.Send(type, data, static_cast<int32_t>(len));
  };
  StartStreamer(std::move(h));

  const auto shape = peer.WaitFor(MSG_CURSOR_SHAPE, 5s);
  ASSERT_TRUE(shape.has_value());
  ASSERT_GE(shape->payload.size(), 32u);
  const uint32_t w = wire::ReadLe32(shape->payload.data() + 12), hgt = wire::ReadLe32(shape->payload.data() + 16);
  EXPECT_EQ(wire::ReadLe32(shape->payload.data()), 1u);
  EXPECT_EQ(shape->payload.size(), 32u + w * hgt * 4);

  const auto by = [](const std::vector<uint8_t>& bytes, bool udp) {
    return [bytes, udp](const test::PeerMessage& m) {
      return m.type == MSG_CURSOR_POSITION && m.payload == bytes && m.udp == udp;
    };
  };
  MovePointer(640, 480);
  EXPECT_TRUE(peer.WaitForMatch(by(PositionBytes(640, 480, 1920, 1080), false), 5s).has_value());
  // Once the panel asks for the "other" messages by UDP, positions come that way.
  ASSERT_TRUE(peer.Send(MSG_UDP_SETUP, test::UdpSetupPayload(peer.udp_port(), 1400, UDP_OTHER, 9)));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((client.udp_flags() & UDP_OTHER) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  MovePointer(700, 500);
  EXPECT_TRUE(peer.WaitForMatch(by(PositionBytes(700, 500, 1920, 1080), true), 5s).has_value());
  streamer_->Stop();
  client.Close(true);
}

// --- Heap use while polling ----------------------------------------------------------

// Xlib over XCB mallocs every reply and frees it before XQueryPointer returns, so a pass
// with a real X connection is not free of malloc calls; it must leave nothing behind.
// (That the streamer's own code allocates nothing is counted with a scripted source in
// the unit tests.)
TEST_F(CursorStreamerX11Test, PollingLeavesTheHeapAsItWas) {
  if (!test::InstallHeapCounter()) GTEST_SKIP() << "needs the sanitizer build";
  std::atomic<test::ThreadHeapCounts*> counts{nullptr};
  std::atomic<int> positions{0};
  CursorStreamer::Hooks h;
  h.panelOther = [&](uint16_t, const uint8_t*, size_t) {
    ++positions;
    return 16;
  };
  h.panel = [&](uint16_t, const uint8_t*, size_t len) {
    counts = test::Mine();  // runs on the cursor thread
    return static_cast<int>(len);
  };
  StartStreamer(std::move(h));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (counts == nullptr && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_NE(counts, nullptr);
  // A sample can fall inside a pass, between a reply's malloc and its free: the fewest
  // blocks seen over a few passes is what the thread holds between passes.
  const auto between_passes = [&] {
    int64_t fewest = test::HeldBlocks(counts);
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(10ms);
      fewest = std::min(fewest, test::HeldBlocks(counts));
    }
    return fewest;
  };
  const int64_t held = between_passes();
  for (int i = 1; i <= 10; ++i) {
    const int before = positions;
    MovePointer(200 + 7 * i, 300 + 3 * i);
    const auto seen_by = std::chrono::steady_clock::now() + 5s;
    while (positions == before && std::chrono::steady_clock::now() < seen_by) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(positions, before) << "move " << i << " was not sent";
  }
  std::this_thread::sleep_for(200ms);  // some twenty quiet passes as well
  EXPECT_EQ(between_passes(), held);
}

}  // namespace
}  // namespace tolvane
