// The panel's touches and keys through the program's engine host into the test X server:
// the panel (scripted, over loopback) or the fake dongle sends them, the host's own
// injector presses through XTEST, and a full-screen window of the test records what the
// server delivers and where the pointer goes.
//
// The monitor layout is the one stand-in: the test server has a single output, so the
// display configuration describes monitors over its wide screen (the pictures and the
// pointer are the server's own).
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "link/byte_order.h"
#include "link/dongle_commands.h"
#include "link/msg_types.h"
#include "platform/input/xtest_input.h"
#include "tests/peers/fake_dongle.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/fake_display_config.h"
#include "tests/support/recording_input.h"
#include "tests/support/test_values.h"
#include "tests/support/x_event_recorder.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::FakeDisplayConfig;

// The primary and a second screen right of it, 1280x720 each; the virtual output, off,
// lights at 1280x720 right of both.
constexpr Rect kPrimary{0, 0, 1280, 720};
constexpr Rect kSecond{1280, 0, 1280, 720};
constexpr Rect kMonitor{2560, 0, 1280, 720};

std::shared_ptr<FakeDisplayConfig> TwoScreensAndTheVirtualOutput() {
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<FakeDisplayConfig::Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kPrimary, true), FakeDisplayConfig::Lit("DP-1", 2, kSecond),
      FakeDisplayConfig::Off("VIRTUAL1", kMonitor.width, kMonitor.height, true)});
  config->screen_width = 2560;
  config->screen_height = 720;
  return config;
}

std::vector<uint8_t> TouchRecord(int x, int y, int index = 0) {
  std::vector<uint8_t> payload;
  for (int32_t v : {x, y, 0, index, 0}) wire::AppendLe32(payload, static_cast<uint32_t>(v));
  return payload;
}

std::vector<uint8_t> KeyRecord(uint32_t code) {
  std::vector<uint8_t> payload(4);
  wire::WriteLe32(payload.data(), code);
  return payload;
}

class HostInput : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    int width = 0, height = 0;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    width = DisplayWidth(d, 0);
    height = DisplayHeight(d, 0);
    XCloseDisplay(d);
    if (width < kMonitor.x + kMonitor.width || height < kMonitor.height) {
      GTEST_SKIP() << "the test screen is too small for the layout";
    }
    ASSERT_TRUE(recorder_.Open());
    Engine().shareType = SHARE_MIRROR;
    Engine().extendActive = 0;
    Engine().sourceWindow = 0;
  }
  void TearDown() override {
    Engine().shareType = SHARE_MIRROR;
    Engine().extendActive = 0;
    unsetenv("TOLVANE_PANEL_PORT");
  }

  // The extended monitor cast to the scripted panel, chosen as the windows choose it.
  void CastTheExtendedMonitor(EngineHost& host) {
    ASSERT_TRUE(peer_.Listen());
    setenv("TOLVANE_PANEL_PORT", std::to_string(peer_.port()).c_str(), 1);
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
    WindowEngine& engine = host;
    engine.StartSecondOutputWait();  // the network window's set-up
    ASSERT_TRUE(engine.ConnectToAddress("127.0.0.1"));
    ASSERT_TRUE(peer_.Accept(5s));
    ASSERT_TRUE(Eventually([&] { return engine.PanelConnected(); }, 5s));
    engine.SetShareType(SHARE_EXTEND, 0);
    engine.SetExtendActive(true);
    ASSERT_TRUE(engine.EnableVirtualMonitor(true));
    ASSERT_TRUE(engine.FindVirtualMonitor());
    engine.StartSharing(0);
    const auto format = peer_.WaitFor(MSG_VIDEO_FORMAT, 20s);
    ASSERT_TRUE(format) << "the extended monitor was not cast";
    wire::Reader r(format->payload.data(), format->payload.size());
    width_ = static_cast<int>(r.Be32());
    height_ = static_cast<int>(r.Be32());
    ASSERT_GT(width_, 0);
    ASSERT_GT(height_, 0);
    ASSERT_EQ(engine.CastState(), CAST_ACTIVE);
  }

  void EndCast(EngineHost& host) {
    host.StopSharing(0);
    host.Disconnect();
    host.Shutdown();
    peer_.Stop();
  }

  // The layout above, and the host's own injector with a recorded touch device (the
  // pointer and keys go through XTEST).
  EngineHost::Options WithTouchDevice() {
    EngineHost::Options options;
    options.displayConfig = TwoScreensAndTheVirtualOutput();
    options.makeInjector = [this](InjectionGeometrySource* geometry) {
      auto device = std::make_unique<test::RecordingTouchInjector>();
      touch_ = device.get();
      return std::make_unique<InputInjector>(std::move(device), XTestInput::Open(), geometry);
    };
    return options;
  }

  // Where a point of the cast picture is on the extended monitor.
  int MonitorX(int x) const { return kMonitor.x + x * kMonitor.width / width_; }
  int MonitorY(int y) const { return kMonitor.y + y * kMonitor.height / height_; }

  test::EventRecorder recorder_;
  test::PanelPeer peer_;
  int width_ = 0, height_ = 0;
  test::RecordingTouchInjector* touch_ = nullptr;
};

// Without a touch device the panel's finger is the pointer: it presses, drags and lets go
// on the extended monitor, wherever that lies (here beyond a second screen).
TEST_F(HostInput, ThePointerFallbackActsOnTheExtendedMonitor) {
  if (access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "this desktop has a touch device";
  EngineHost::Options options;
  options.displayConfig = TwoScreensAndTheVirtualOutput();
  EngineHost host(options);
  CastTheExtendedMonitor(host);
  if (HasFailure()) return;

  const int x0 = width_ / 2, y0 = height_ / 2, x1 = width_ / 4, y1 = height_ / 4;
  ASSERT_TRUE(peer_.Send(MSG_TOUCH_DOWN, TouchRecord(x0, y0)));
  const auto press = recorder_.WaitButton(ButtonPress, 1);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->xbutton.x_root, MonitorX(x0));
  EXPECT_EQ(press->xbutton.y_root, MonitorY(y0));
  ASSERT_TRUE(peer_.Send(MSG_TOUCH_MOVE, TouchRecord(x1, y1)));
  ASSERT_TRUE(peer_.Send(MSG_TOUCH_UP, TouchRecord(x1, y1)));
  const auto release = recorder_.WaitButton(ButtonRelease, 1);
  ASSERT_TRUE(release);
  // The move is normalised to 0..65535 first: within a pixel of the point.
  EXPECT_NEAR(release->xbutton.x_root, MonitorX(x1), 1);
  EXPECT_NEAR(release->xbutton.y_root, MonitorY(y1), 1);
  EXPECT_GE(release->xbutton.x_root, kMonitor.x) << "the drag left the extended monitor";
  EndCast(host);
}

// With a touch device the contacts go onto the extended monitor, and a finger held still
// right-clicks under itself there.
TEST_F(HostInput, TouchesOnTheExtendedMonitorLandOnIt) {
  EngineHost host(WithTouchDevice());
  ASSERT_NE(touch_, nullptr);
  CastTheExtendedMonitor(host);
  if (HasFailure()) return;

  const int x = width_ / 2, y = height_ / 2;
  ASSERT_TRUE(peer_.Send(MSG_TOUCH_DOWN, TouchRecord(x, y)));
  // Held still for more than a second: one right click under the finger.
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(peer_.Send(MSG_TOUCH_MOVE, TouchRecord(x, y)));
  const auto right = recorder_.WaitButton(ButtonPress, 3);
  ASSERT_TRUE(right) << "no right click";
  EXPECT_EQ(right->xbutton.x_root, MonitorX(x));
  EXPECT_EQ(right->xbutton.y_root, MonitorY(y));
  ASSERT_TRUE(peer_.Send(MSG_TOUCH_UP, TouchRecord(x, y)));
  ASSERT_TRUE(recorder_.WaitButton(ButtonRelease, 3));
  EndCast(host);  // the panel link's thread is gone: the frames are ours to read
  ASSERT_FALSE(touch_->frames.empty());
  const TouchPointer& down = touch_->frames.front().front();
  EXPECT_EQ(down.x, MonitorX(x));
  EXPECT_EQ(down.y, MonitorY(y));
}

// The pointer the panel draws over the extended monitor is counted from that monitor's
// own origin, beyond the second screen; on the second screen it is not the monitor's.
TEST_F(HostInput, TheCursorOverTheExtendedMonitorIsSentFromItsOrigin) {
  EngineHost::Options options;
  options.displayConfig = TwoScreensAndTheVirtualOutput();
  EngineHost host(options);
  CastTheExtendedMonitor(host);
  if (HasFailure()) return;

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const auto move = [d](int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
  };
  const auto position = [](int x, int y) {
    std::vector<uint8_t> b;
    for (int32_t v : {x, y, kMonitor.width, kMonitor.height}) wire::AppendLe32(b, static_cast<uint32_t>(v));
    return b;
  };
  const auto record = [](const std::vector<uint8_t>& bytes) {
    return [bytes](const test::PeerMessage& m) { return m.type == MSG_CURSOR_POSITION && m.payload == bytes; };
  };
  // The cursor thread looks only after the capture settled: each move is repeated until
  // the record it brings arrives. A second screen's pointer leaves the row 300 unseen.
  std::optional<test::PeerMessage> got;
  for (int i = 0; i < 20 && !got; ++i) {
    move(kSecond.x + 640, 300);
    std::this_thread::sleep_for(100ms);
    move(kMonitor.x + 640, 301);
    got = peer_.WaitForMatch(record(position(640, 301)), 500ms);
  }
  XCloseDisplay(d);
  EXPECT_TRUE(got) << "no cursor position counted from the extended monitor's origin";
  int from_second = 0;
  for (const auto& m : peer_.Messages()) {
    if (m.type == MSG_CURSOR_POSITION && m.payload.size() == 16) from_second += wire::ReadLe32(m.payload.data() + 4) == 300u;
  }
  EXPECT_EQ(from_second, 0) << "the second screen's pointer was sent as the monitor's";
  EndCast(host);
}

// A display-port dongle's status: connected, not sharing, and the panel's rectangle
// (R0 x R1 of the desktop shown in a touch space of R2 x R3).
std::vector<uint8_t> DisplayPortStatus(int r0, int r1, int r2, int r3) {
  std::vector<uint8_t> b(184, 0);
  wire::WriteLe32(&b[4], 1);    // Wi-Fi
  wire::WriteLe32(&b[140], 1);  // connected
  wire::WriteLe32(&b[164], 1);  // dp
  const int at[4][2] = {{170, r0}, {168, r1}, {174, r2}, {172, r3}};
  for (const auto& [offset, value] : at) {
    b[offset] = static_cast<uint8_t>(value & 0xFF);
    b[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  return b;
}

std::vector<uint8_t> DongleTouch(int type, int x, int y) {
  std::vector<uint8_t> b;
  for (int32_t v : {type, x, y, 0, 0, 0}) wire::AppendLe32(b, static_cast<uint32_t>(v));
  return b;
}

// On the display-port dongle with the desktop extended, the panel shows the extended
// side: a finger held still there right-clicks on the virtual monitor where it really
// lies, beyond a second screen, not at the primary's right edge.
TEST_F(HostInput, DisplayPortTouchesOnTheExtendedSideLandOnIt) {
  auto dongle = std::make_shared<test::FakeDongle>();
  dongle->AnswerEchoes(true);
  EngineHost::Options options = WithTouchDevice();
  options.hidTransport = dongle;
  EngineHost host(options);
  ASSERT_NE(touch_, nullptr);
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  host.RegisterDongleHandlers();
  host.StartDonglePlugThread();
  ASSERT_TRUE(dongle->WaitForCommand(HID_CMD_HELLO, 10s)) << "the dongle link did not open";
  WindowEngine& engine = host;
  ASSERT_TRUE(engine.EnableVirtualMonitor(true));
  // The panel shows the monitor's whole picture in a touch space of the same size.
  dongle->SendStatus(DisplayPortStatus(kMonitor.width, kMonitor.height, kMonitor.width, kMonitor.height));
  ASSERT_TRUE(Eventually([&] { return host.session().transportMode.load() == TRANSPORT_DONGLE_DP; }, 10s));
  // The dongle's own button starts the cast.
  std::vector<uint8_t> start;
  for (uint32_t v : {uint32_t{MSG_REMOTE_START}, 0u, 0u, 0u, 0u}) wire::AppendLe32(start, v);
  dongle->QueueCommand(HID_CMD_SHARE_COMMAND, start, 200);
  ASSERT_TRUE(Eventually([&] { return host.CastState() == CAST_ACTIVE; }, 10s));
  ASSERT_EQ(host.session().panelMapping.load(), 1) << "the desktop counts as extended";

  const int x = kMonitor.width / 2, y = kMonitor.height / 2;
  dongle->QueueCommand(HID_CMD_TOUCH, DongleTouch(MSG_TOUCH_DOWN, x, y), 201);
  // Held still for more than a second: one right click under the finger.
  std::this_thread::sleep_for(1100ms);
  dongle->QueueCommand(HID_CMD_TOUCH, DongleTouch(MSG_TOUCH_MOVE, x, y), 202);
  const auto right = recorder_.WaitButton(ButtonPress, 3);
  ASSERT_TRUE(right) << "no right click";
  EXPECT_EQ(right->xbutton.x_root, kMonitor.x + x);
  EXPECT_EQ(right->xbutton.y_root, kMonitor.y + y);
  dongle->QueueCommand(HID_CMD_TOUCH, DongleTouch(MSG_TOUCH_UP, x, y), 203);
  ASSERT_TRUE(recorder_.WaitButton(ButtonRelease, 3));
  host.Shutdown();  // the dongle's threads are gone: the frames are ours to read
  ASSERT_FALSE(touch_->frames.empty());
  const TouchPointer& down = touch_->frames.front().front();
  EXPECT_EQ(down.x, kMonitor.x + x);
  EXPECT_EQ(down.y, kMonitor.y + y);
}

// A key the dongle relays is pressed only while something is shared, as the panel's are.
TEST_F(HostInput, DongleKeysArePressedOnlyWhileSharing) {
  auto dongle = std::make_shared<test::FakeDongle>();
  dongle->AnswerEchoes(true);
  EngineHost::Options options;
  options.hidTransport = dongle;
  options.displayConfig = TwoScreensAndTheVirtualOutput();
  EngineHost host(options);
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  host.RegisterDongleHandlers();
  host.StartDonglePlugThread();
  ASSERT_TRUE(dongle->WaitForCommand(HID_CMD_HELLO, 10s)) << "the dongle link did not open";

  dongle->RelayPanelMessage(MSG_KEY, KeyRecord(0xEF5E));  // Escape, while nothing is shared
  // Relays are handled in order: once the level after it is taken, the key was handled.
  dongle->RelayPanelMessage(MSG_RECEIVER_LEVEL, {0, 0, 0, 5});
  ASSERT_TRUE(Eventually([] { return Engine().receiverSoftwareLevel.load() == 3; }, 10s));
  dongle->RelayPanelMessage(MSG_RECEIVER_LEVEL, {0, 0, 0, 6});
  ASSERT_TRUE(Eventually([] { return Engine().receiverSoftwareLevel.load() == 4; }, 10s));
  host.StartSharing(0);
  ASSERT_TRUE(Eventually([&] { return host.CastState() == CAST_ACTIVE; }, 5s));
  dongle->RelayPanelMessage(MSG_KEY, KeyRecord(0xEF5C));  // Page Down, while casting
  const auto press = recorder_.NextPress();
  ASSERT_TRUE(press);
  ASSERT_EQ(press->type, KeyPress);
  EXPECT_EQ(recorder_.Sym(*press), static_cast<KeySym>(XK_Next)) << "the idle Escape was pressed";
  host.StopSharing(0);
  host.Shutdown();
}

}  // namespace
}  // namespace tolvane
