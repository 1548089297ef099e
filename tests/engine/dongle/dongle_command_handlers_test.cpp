// The dongle's command handlers and the dongle window's decisions against the fake
// dongle below a real link: what goes back to the dongle is checked byte for byte, what
// the engine is asked to do is recorded, and what the window is handed is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "engine/cast/cast_session.h"
#include "engine/dongle/dongle_command_handlers.h"
#include "engine/input/input_injector.h"
#include "link/byte_order.h"
#include "link/dongle_commands.h"
#include "link/msg_types.h"
#include "tests/engine/dongle/recording_dongle_window.h"
#include "tests/peers/fake_dongle.h"
#include "tests/support/recording_input.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
using test::FakeDongle;

// Appends v through wire::AppendBe32; the integers inside relayed envelopes are built this way,
// except the key code, which uses Le32.
Bytes Be32(uint32_t v) {
  Bytes b;
  wire::AppendBe32(b, v);
  return b;
}
Bytes Le32(uint32_t v) {
  Bytes b;
  wire::AppendLe32(b, v);
  return b;
}
// a is taken by value, so the caller's vector stays as it was and the joined copy is returned.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Builds an eight-byte head of the type and then a declared length, both through Le32, followed by
// the payload. Declared can differ from the payload size: Envelope(MSG_VIDEO_FRAME, Bytes(10, 1),
// 1500000) is 18 bytes whose head claims 1500000.
Bytes Envelope(uint32_t type, const Bytes& payload, uint32_t declared) {
  return Cat(Cat(Le32(type), Le32(declared)), payload);
}
// The usual case, where the declared length is the real payload size. With no payload it is a bare
// eight-byte head declaring 0.
Bytes Envelope(uint32_t type, const Bytes& payload = {}) {
  return Envelope(type, payload, static_cast<uint32_t>(payload.size()));
}

// A DongleStatus record with the fields the PC reads.
struct StatusFields {
  // The order of declaration is the order of brace initialisation, so Status({1, 1, 0, 1, 0, 10,
  // 20, 30, 40}) means wifi 1, connection 1, shareCtl 0, dp 1, autoPair 0, then the four 16-bit
  // fields.
  int wifi = 1, connection = 1, shareCtl = 0, dp = 0, autoPair = 0;
  uint16_t at168 = 0, at170 = 0, at172 = 0, at174 = 0;
  std::string ssid = "panel-net";
  // 68 characters fill the whole ip slot of StatusRecord, so no zero byte follows.
  // AShortRecordKeepsTheOlderBytesBeyondIt reads it back as exactly these 68 characters.
  std::string ip = std::string(68, 'x');  // unterminated
};
// Starts from a zero-filled record of kDongleStatusSize and writes each field at its fixed offset.
// The ints go at 4, 140, 144, 164 and 180 through WriteLe32. The ssid goes at 8 and is cut to 64
// bytes; the ip goes at 72 and is cut to 68. Bytes no field covers stay 0.
Bytes StatusRecord(const StatusFields& f) {
  Bytes b(kDongleStatusSize, 0);
  wire::WriteLe32(&b[4], static_cast<uint32_t>(f.wifi));
  std::copy_n(f.ssid.begin(), std::min<size_t>(f.ssid.size(), 64), b.begin() + 8);
  std::copy_n(f.ip.begin(), std::min<size_t>(f.ip.size(), 68), b.begin() + 72);
  wire::WriteLe32(&b[140], static_cast<uint32_t>(f.connection));
  wire::WriteLe32(&b[144], static_cast<uint32_t>(f.shareCtl));
  wire::WriteLe32(&b[164], static_cast<uint32_t>(f.dp));
  // Each 16-bit field is written low byte first: at168 = 10 gives b[168] = 10 and b[169] = 0.
  b[168] = f.at168 & 0xFF, b[169] = f.at168 >> 8;
  b[170] = f.at170 & 0xFF, b[171] = f.at170 >> 8;
  b[172] = f.at172 & 0xFF, b[173] = f.at172 >> 8;
  b[174] = f.at174 & 0xFF, b[175] = f.at174 >> 8;
  wire::WriteLe32(&b[180], static_cast<uint32_t>(f.autoPair));
  return b;
}

// The engine as the handlers reach it: every call one line.
struct RecordingEngine {
  // Guards calls, because in LinkTroubleReopensTheLinkSixTimesThenCountsAsNotConnected the link's
  // reader thread runs the hooks while the test thread may call Take.
  std::mutex mutex;
  Calls calls;
  // Read through the castState hook. startCasting and stopCasting change it, so a handler that
  // starts a cast and then asks sees the new state.
  std::atomic<int> castState{CAST_IDLE};
  std::atomic<int> transportMode{TRANSPORT_DONGLE};
  std::atomic<bool> reverse{false};
  std::atomic<bool> monitorDevice{false};

  void Log(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(line));
  }
  // Swaps the list out under the lock. Each check therefore sees only the calls made since the
  // previous Take, and recording starts again from empty.
  Calls Take() {
    std::lock_guard<std::mutex> lock(mutex);
    Calls out;
    out.swap(calls);
    return out;
  }

  // Every lambda captures this, so the RecordingEngine must outlive the controller. In the fixture
  // it is declared before controller and so is destroyed after it.
  DongleHooks Hooks() {
    DongleHooks h;
    h.startCasting = [this](int flag) {
      Log("startCasting " + std::to_string(flag));
      castState = CAST_ACTIVE;
    };
    h.stopCasting = [this](int flag) {
      Log("stopCasting " + std::to_string(flag));
      castState = CAST_IDLE;
    };
    h.castState = [this] { return castState.load(); };
    h.setResolutionPreset = [this](int w, int hh, int p, int s) {
      Log("preset " + std::to_string(w) + " " + std::to_string(hh) + " " + std::to_string(p) +
          " " + std::to_string(s));
    };
    h.clearFormatSent = [this] { Log("clearFormatSent"); };
    h.signalFirstFrame = [this] { Log("signalFirstFrame"); };
    h.prepareRecorder = [this] { Log("prepareRecorder"); };
    h.noteDp = [this](uint32_t dp) {
      // Not logged. It applies TransportModeAfterDongleStatus so the mode changes as the engine's
      // own rule says; the display port test relies on this to see the mode stay
      // TRANSPORT_DONGLE_DP.
      transportMode = TransportModeAfterDongleStatus(transportMode.load(), dp);
    };
    h.setPanelRect = [this](int r0, int r1, int r2, int r3) {
      Log("rect " + std::to_string(r0) + " " + std::to_string(r1) + " " + std::to_string(r2) +
          " " + std::to_string(r3));
    };
    h.setPanelConnected = [this](bool on) { Log(std::string("panelConnected ") + (on ? "1" : "0")); };
    h.transportMode = [this] { return transportMode.load(); };
    // Logs the message number relative to WM_USER, so rows write "post 34 0" rather than an
    // absolute value.
    h.post = [this](unsigned m, uintptr_t w) {
      Log("post " + std::to_string(m - WM_USER) + " " + std::to_string(w));
    };
    h.startReverseProjection = [this](int w, int hh) {
      Log("startReverse " + std::to_string(w) + " " + std::to_string(hh));
      reverse = true;
    };
    h.pushReverseVideo = [this](const uint8_t*, size_t n) { Log("pushReverse " + std::to_string(n)); };
    h.stopReverseProjection = [this] {
      Log("stopReverse");
      reverse = false;
    };
    h.resendReverseRequest = [this] { Log("resendReverse"); };
    h.reverseShown = [this] { return reverse.load(); };
    h.key = [this](uint32_t code) { Log("key " + std::to_string(code)); };
    h.byomMessage = [this](uint16_t type, const uint8_t*, size_t n) {
      Log("byom " + std::to_string(type) + " " + std::to_string(n));
    };
    h.byomEnable = [this] { Log("byomEnable"); };
    h.byomControlAllowed = [this] { Log("byomAllowed"); };
    h.byomControlState = [this] { Log("byomRevoked"); };
    // Always reports success, so refusals in the tests come from the controller's own checks and
    // never from a failing monitor call.
    h.enableVirtualMonitor = [this](bool on) {
      Log(std::string("virtualMonitor ") + (on ? "1" : "0"));
      return true;
    };
    // findVirtualMonitor and findVirtualMonitorDevice both answer with monitorDevice, but only the
    // second leaves a line. That is why "findMonitorDevice" appears in the driver install
    // sequence.
    h.findVirtualMonitor = [this] { return monitorDevice.load(); };
    h.extendDesktop = [this] {
      Log("extendDesktop");
      return true;
    };
    h.findVirtualMonitorDevice = [this] {
      Log("findMonitorDevice");
      return monitorDevice.load();
    };
    h.installMonitorDriver = [this] { Log("installMonitorDriver"); };
    h.startSecondOutputWait = [this] { Log("secondOutputWait"); };
    return h;
  }
};

class DongleHandlersTest : public testing::Test {
 protected:
  // Globals are reset before anything is built, so no state leaks in from another test. The link
  // talks to the shared fake dongle with the heartbeat thread off, so the dongle records only what
  // the handlers send. Building in the order link, controller, handlers follows what each
  // constructor takes by reference.
  DongleHandlersTest() {
    ResetGlobals();
    HidClient::Options o;
    o.transport = dongle;
    o.heartbeatThread = false;
    link = std::make_unique<HidClient>(o);
    controller = std::make_unique<DongleController>(*link, engine.Hooks());
    handlers = std::make_unique<DongleCommandHandlers>(*controller);
    controller->AttachWindow(window);
    handlers->Register();
    EXPECT_TRUE(link->Open());
  }
  // Unregisters the handlers before closing the link. It then resets the globals again, so the
  // next test starts from the same values.
  ~DongleHandlersTest() override {
    handlers->Unregister();
    link->Close();
    ResetGlobals();
  }
  // The handlers read and write these Engine() fields directly. Tests assume these starting
  // values, such as control revoked and receiverSoftwareLevel at kReceiverLevelStart.
  static void ResetGlobals() {
    Engine().dongleStatusBits = 0;
    Engine().receiverSoftwareLevel = kReceiverLevelStart;
    Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
    Engine().extendActive = 0;
    Engine().shareType = SHARE_MIRROR;
    Engine().viewerShown = 1;
    Engine().secondOutputState = 0;
  }

  // As the reader thread hands a command over.
  void Deliver(int command, const Bytes& payload) {
    // Calls DispatchCommand on the test thread with a null first argument. The handler therefore
    // finishes before Deliver returns, and its effects can be checked on the next line.
    link->DispatchCommand(nullptr, command, payload.data(), static_cast<int>(payload.size()));
  }
  void Status(const StatusFields& f) { Deliver(HID_CMD_STATUS, StatusRecord(f)); }
  // The commands of one kind the dongle got since the last call, as {payload}.
  std::vector<Bytes> Sent(uint8_t command) {
    std::vector<Bytes> out;
    for (const auto& c : dongle->CommandsOf(command)) out.push_back(c.payload);
    return out;
  }
  // The virtual monitor counts as made sure of (records without dp then install nothing).
  void monitorFound() { window->ensured = 1; }
  // Empties the three records only. Cast state, transport mode, the Engine() globals and the
  // controller's flags carry on into the next row or step.
  void Clear() {
    dongle->ClearRecords();
    engine.Take();
    window->Clear();
  }

  // Member initialisers run before the constructor body, so dongle, engine and window already
  // exist when the link and controller are built from them.
  std::shared_ptr<FakeDongle> dongle = std::make_shared<FakeDongle>();
  RecordingEngine engine;
  std::shared_ptr<test::RecordingDongleWindow> window = std::make_shared<test::RecordingDongleWindow>();
  std::unique_ptr<HidClient> link;
  std::unique_ptr<DongleController> controller;
  std::unique_ptr<DongleCommandHandlers> handlers;
};

// --- Relayed panel messages ------------------------------------------------------------

struct RelayRow {
  const char* name;
  Bytes envelope;
  int mode;                  // TransportMode while it arrives
  std::vector<Bytes> sent;   // HID_CMD_ENVELOPE payloads, in order
  Calls calls;
  // The tips the window should have been handed for this row alone, since Clear runs first.
  std::vector<DongleTip> tips;
};

TEST_F(DongleHandlersTest, EveryRelayedMessageDoesItsRowAndAnswersByteForByte) {
  // 200 bytes are sent; the check after the loop expects the controller to keep only the first
  // 128.
  const Bytes name(200, 'N');
  // The rows run in order against one fixture, and state carries across them. The "control
  // allowed" row comes after the revoking rows, and "receiver level" is the last row that sets the
  // level, 5 − 2 = 3 by the mapping of the next test. Comparing the two revoked rows with the
  // display port one shows how the mode changes the reply: mode 1 sends the pointer-mode envelope
  // and mode 2 does not. Video rows show that the bytes which arrived are passed on, not the
  // declared length. A five-byte message, shorter than the eight-byte head, does nothing.
  const std::vector<RelayRow> rows = {
      {"receiver version", Envelope(MSG_RECEIVER_VERSION, Be32(3)), 1, {}, {"panelConnected 1"}, {}},
      {"reverse stop", Envelope(MSG_REVERSE_STOP), 1, {Envelope(MSG_REVERSE_STOP)}, {"stopReverse"}, {}},
      {"refused, other device", Envelope(MSG_REVERSE_REFUSED, Be32(1)), 1, {}, {},
       {DongleTip::kOtherDeviceRefusal}},
      {"refused, speaker only", Envelope(MSG_REVERSE_REFUSED, Be32(0)), 1, {}, {},
       {DongleTip::kSpeakerOnlyRefusal}},
      {"refused without a reason reads 0", Envelope(MSG_REVERSE_REFUSED), 1, {}, {},
       {DongleTip::kSpeakerOnlyRefusal}},
      {"control revoked", Envelope(MSG_REVERSE_CONTROL_STATE, Be32(1)), 1,
       {Envelope(MSG_POINTER_MODE, Be32(0))}, {"byomRevoked"}, {}},
      {"control revoked, reverse ended", Envelope(MSG_REVERSE_CONTROL_STATE, Be32(0)), 1,
       {Envelope(MSG_POINTER_MODE, Be32(0)), Envelope(MSG_REVERSE_STOP)}, {"byomRevoked"}, {}},
      {"control revoked on the display port", Envelope(MSG_REVERSE_CONTROL_STATE, Be32(0)), 2,
       {Envelope(MSG_REVERSE_STOP)}, {"byomRevoked"}, {}},
      {"receiver locked", Envelope(MSG_RECEIVER_LOCKED), 1, {}, {"signalFirstFrame", "post 34 0"}, {}},
      {"receiver name", Envelope(MSG_DONGLE_RECEIVER_NAME, name), 1, {}, {"panelConnected 1"}, {}},
      {"control allowed", Envelope(MSG_REVERSE_CONTROL_ALLOWED), 1, {},
       {"resendReverse", "byomAllowed"}, {}},
      {"screen size", Envelope(MSG_RECEIVER_SCREEN_SIZE, Cat(Be32(1280), Be32(720))), 1, {},
       {"startReverse 1280 720"}, {}},
      {"screen size no picture could have", Envelope(MSG_RECEIVER_SCREEN_SIZE, Cat(Be32(9000), Be32(720))),
       1, {}, {}, {}},
      {"screen size of width 0", Envelope(MSG_RECEIVER_SCREEN_SIZE, Cat(Be32(0), Be32(720))), 1, {},
       {"stopReverse"}, {}},
      {"reverse video", Envelope(MSG_VIDEO_FRAME, Bytes(10, 1)), 1, {}, {"pushReverse 10"}, {}},
      {"reverse video claiming more than came", Envelope(MSG_VIDEO_FRAME, Bytes(10, 1), 1500000), 1,
       {}, {"pushReverse 10"}, {}},
      {"key", Envelope(MSG_KEY, Le32(0xEF5B)), 1, {}, {"key 61275"}, {}},
      {"camera query", Envelope(MSG_CAMERA_QUERY, Be32(1)), 1, {}, {"byom 28689 4"}, {}},
      {"BYOM notice", Envelope(MSG_BYOM_NOTICE_7012, Be32(uint32_t(-2))), 1, {}, {"byom 28690 4"}, {}},
      {"camera recheck", Envelope(MSG_CAMERA_RECHECK), 1, {}, {"byom 28692 0"}, {}},
      {"camera video: the payload alone", Envelope(MSG_CAMERA_VIDEO, Bytes(20, 2), 100), 1, {},
       {"byom 28694 20"}, {}},
      {"camera released", Envelope(MSG_CAMERA_RELEASED, Be32(uint32_t(-6))), 1, {}, {"byom 28695 4"}, {}},
      {"mic recheck", Envelope(MSG_MIC_RECHECK), 1, {}, {"byom 28708 0"}, {}},
      {"mic audio", Envelope(MSG_MIC_AUDIO, Bytes(7, 3)), 1, {}, {"byom 28710 7"}, {}},
      {"mic released", Envelope(MSG_MIC_RELEASED, Be32(uint32_t(-5))), 1, {}, {"byom 28711 4"}, {}},
      {"BYOM enable", Envelope(MSG_BYOM_ENABLE), 1, {}, {"byomEnable"}, {}},
      {"receiver level", Envelope(MSG_RECEIVER_LEVEL, Be32(5)), 1, {}, {}, {}},
      {"a type of no row", Envelope(0x1234, Be32(1)), 1, {}, {}, {}},
      {"shorter than its head", Bytes{5, 0, 0, 0, 0}, 1, {}, {}, {}},
  };
  // Each row starts from empty records but keeps the state earlier rows left behind. Mode is set
  // per row before delivery.
  for (const RelayRow& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    engine.transportMode = row.mode;
    Deliver(HID_CMD_RELAY, row.envelope);
    EXPECT_EQ(Sent(HID_CMD_ENVELOPE), row.sent);
    EXPECT_EQ(engine.Take(), row.calls);
    EXPECT_EQ(window->Tips(), row.tips);
  }
  // What the rows left behind.
  EXPECT_EQ(controller->ReceiverName(), std::string(128, 'N'));
  // The last control message among the rows is "control allowed", so allowed is what remains.
  EXPECT_EQ(Engine().reverseControlState.load(), REVERSE_CONTROL_ALLOWED);
  EXPECT_EQ(Engine().receiverSoftwareLevel.load(), 3);
}

TEST_F(DongleHandlersTest, ReceiverLevelsTwoToSixCountAndOthersKeepTheLevel) {
  // Pairs of delivered value and expected level, applied in sequence. Values 2 to 6 set the level
  // to value − 2, so 2 → 0, 6 → 4 and 4 → 2. Values 1, 7 and 0 leave the level as it was: 1 leaves
  // the starting level 4, 7 leaves 4 and 0 leaves 2.
  const std::vector<std::pair<uint32_t, int>> cases = {{1, 4}, {2, 0}, {6, 4}, {7, 4}, {4, 2}, {0, 2}};
  for (const auto& [value, level] : cases) {
    Deliver(HID_CMD_RELAY, Envelope(MSG_RECEIVER_LEVEL, Be32(value)));
    EXPECT_EQ(Engine().receiverSoftwareLevel.load(), level) << value;
  }
}

TEST_F(DongleHandlersTest, ScreenSizeSelectsTheReverseBoxWithoutEventsAndOnlyCommand104Relays) {
  // A usable size both enables the reverse box and selects it without raising a selection event.
  Deliver(HID_CMD_RELAY, Envelope(MSG_RECEIVER_SCREEN_SIZE, Cat(Be32(1920), Be32(1080))));
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kEnable), 1);
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kSelectSilently), 1);
  // A width of 0 ends it again, unasked: the box is cleared and offers a start.
  Clear();
  Deliver(HID_CMD_RELAY, Envelope(MSG_RECEIVER_SCREEN_SIZE, Cat(Be32(0), Be32(1080))));
  EXPECT_EQ(engine.Take(), (Calls{"stopReverse"}));
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kSelectSilently), 0);
  EXPECT_EQ(window->LastText(DongleControl::kReverseBox, DongleControlOp::kTextId),
            "STRID_RSHARE_START");
  EXPECT_TRUE(Sent(HID_CMD_ENVELOPE).empty());
  Clear();
  // A reverse stop handed in under HID_CMD_ECHO instead of the relay command must produce neither
  // engine calls nor envelopes.
  const Bytes stop = Envelope(MSG_REVERSE_STOP);
  handlers->OnDongleRelay(HID_CMD_ECHO, stop.data(), stop.size());
  EXPECT_TRUE(engine.Take().empty());
  EXPECT_TRUE(Sent(HID_CMD_ENVELOPE).empty());
}

// --- Status ---------------------------------------------------------------------------

TEST_F(DongleHandlersTest, TheWindowStartsOnItsFirstPageWithThePairingTimer) {
  // The first page: share start shown but disabled, share stop hidden, reverse disabled, and the
  // pairing timer running. prepareRecorder is asked for exactly once.
  controller->OnLayoutReady();
  EXPECT_EQ(window->page.load(), DongleController::kReady);
  EXPECT_EQ(window->LastText(DongleControl::kTopContainer, DongleControlOp::kBackground), "bg0.png");
  EXPECT_EQ(window->Last(DongleControl::kShareStart, DongleControlOp::kShow), 1);
  EXPECT_EQ(window->Last(DongleControl::kShareStart, DongleControlOp::kEnable), 0);
  EXPECT_EQ(window->Last(DongleControl::kShareStop, DongleControlOp::kShow), 0);
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kEnable), 0);
  EXPECT_TRUE(window->timerRunning.load());
  EXPECT_EQ(controller->pairingTimerRunning.load(), 1);
  EXPECT_EQ(engine.Take(), (Calls{"prepareRecorder"}));
}

// Started for the dongle with none plugged in: the not-connected page says so, also when
// the pairing timer runs out, and the page follows the dongle once one is plugged in.
TEST_F(DongleHandlersTest, WithoutADongleTheNotConnectedPageSaysNoneIsPluggedIn) {
  // The link is closed and the dongle unplugged before the layout is ready, so the controller
  // starts with no dongle.
  link->Close();
  dongle->Unplug();
  controller->OnLayoutReady();
  EXPECT_EQ(window->page.load(), DongleController::kNotConnected);
  EXPECT_EQ(window->LastText(DongleControl::kNotConnectedTitle, DongleControlOp::kTextId),
            "STRID_HID_NO_DONGLE");
  EXPECT_EQ(window->LastText(DongleControl::kNotConnectedText, DongleControlOp::kTextId),
            "STRID_HID_NO_DONGLE_TIP");
  EXPECT_EQ(window->Last(DongleControl::kShareStart, DongleControlOp::kEnable), 0);
  EXPECT_EQ(window->Last(DongleControl::kGuide1, DongleControlOp::kShow), 0) << "no button to press";
  // A timer expiry with no dongle keeps the no-dongle wording rather than switching to the
  // not-connected one.
  controller->OnPairingTimer();
  EXPECT_EQ(window->page.load(), DongleController::kNotConnected);
  EXPECT_EQ(window->LastText(DongleControl::kNotConnectedTitle, DongleControlOp::kTextId),
            "STRID_HID_NO_DONGLE");

  dongle->Plug();
  ASSERT_TRUE(link->Open());
  // After a plug and reopen, the controller returns to the ready page, clears dongleNotConnected,
  // shows the guide and starts the timer again.
  controller->OnDongleAttached();
  EXPECT_EQ(window->page.load(), DongleController::kReady);
  EXPECT_EQ(controller->dongleNotConnected.load(), 0) << "the dongle gets its own 45 s";
  EXPECT_EQ(window->Last(DongleControl::kGuide1, DongleControlOp::kShow), 1);
  EXPECT_TRUE(window->timerRunning.load());
  // Its timer running out: the dongle's own not-connected text.
  controller->OnPairingTimer();
  EXPECT_EQ(window->page.load(), DongleController::kNotConnected);
  EXPECT_EQ(window->LastText(DongleControl::kNotConnectedTitle, DongleControlOp::kTextId),
            "STRID_HID_NOT_CONNECTED");
  EXPECT_EQ(window->LastText(DongleControl::kNotConnectedText, DongleControlOp::kTextId),
            "STRID_HID_NOT_CONNECTED_TIP");
}

// Each step is one record (or the timer) and the page, timer and flags after it.
struct StatusStep {
  const char* name;
  StatusFields fields;  // autoPair -1: the timer fires instead
  // Sets engine.castState before the step, so the "casting" step reaches the casting page.
  int casting;
  int page;
  bool timerRunning;
  int notConnected;
};

TEST_F(DongleHandlersTest, StatusRecordsAndTheTimerChooseThePage) {
  controller->OnLayoutReady();
  monitorFound();
  // The steps depend on their order, because the controller remembers the timer and the autoPair
  // values it has seen. A 19 gives kPairingFailed before any 18 but kReady after one, and a 16
  // clears that memory again. Only a record with wifi 1 and connection 1 stops the timer. After
  // the timer runs out, losing Wi-Fi keeps the not-connected page until Wi-Fi comes back.
  const std::vector<StatusStep> steps = {
      {"no Wi-Fi while the timer runs", {0, 0}, 0, DongleController::kReady, true, 0},
      {"the panel connects", {1, 1}, 0, DongleController::kConnected, false, 0},
      {"casting", {1, 1}, 1, DongleController::kCasting, false, 0},
      {"the timer runs out", {1, 1, 0, 0, -1}, 0, DongleController::kNotConnected, false, 1},
      {"no Wi-Fi after the timer ran out", {0, 0}, 0, DongleController::kNotConnected, false, 1},
      {"Wi-Fi back, no panel", {1, 0}, 0, DongleController::kReady, false, 0},
      {"paired", {1, 0, 0, 0, 16}, 0, DongleController::kPaired, false, 0},
      {"19 before any 18", {1, 0, 0, 0, 19}, 0, DongleController::kPairingFailed, false, 0},
      {"the first 18 restarts the timer", {0, 0, 0, 0, 18}, 0, DongleController::kPairing, true, 0},
      {"a second 18 shows the connection", {1, 1, 0, 0, 18}, 0, DongleController::kConnected, false, 0},
      {"19 after 18 shows the connection", {1, 0, 0, 0, 19}, 0, DongleController::kReady, false, 0},
      {"16 clears the restart", {1, 0, 0, 0, 16}, 0, DongleController::kPaired, false, 0},
      {"19 once more before an 18", {1, 0, 0, 0, 19}, 0, DongleController::kPairingFailed, false, 0},
  };
  for (const StatusStep& step : steps) {
    SCOPED_TRACE(step.name);
    engine.castState = step.casting ? CAST_ACTIVE : CAST_IDLE;
    // autoPair −1 is the table's marker for a timer expiry; no record is sent for that step.
    if (step.fields.autoPair == -1) {
      controller->OnPairingTimer();
    } else {
      Status(step.fields);
    }
    EXPECT_EQ(window->page.load(), step.page);
    EXPECT_EQ(window->timerRunning.load(), step.timerRunning);
    EXPECT_EQ(controller->pairingTimerRunning.load(), step.timerRunning ? 1 : 0);
    EXPECT_EQ(controller->dongleNotConnected.load(), step.notConnected);
  }
}

TEST_F(DongleHandlersTest, ALostPanelEndsTheCastRevokesControlAndDisablesReverseAndAConnectedOneRearmsTheToggle) {
  // Starts with a connected panel that is casting, shows reverse projection and has allowed
  // control. Clear then drops the setup's records, and the toggle is disarmed.
  Status({1, 1});
  engine.castState = CAST_ACTIVE;
  engine.reverse = true;
  Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
  Clear();
  controller->shareToggleReady = 0;
  // Losing the panel stops the cast with flag 0 and stops reverse projection. It tells the dongle,
  // disables and unselects the box, and leaves the toggle disarmed.
  Status({1, 0});
  EXPECT_EQ(engine.Take(), (Calls{"stopCasting 0", "stopReverse"}));
  EXPECT_EQ(Engine().reverseControlState.load(), REVERSE_CONTROL_REVOKED)
      << "the next panel starts without control";
  EXPECT_EQ(Sent(HID_CMD_ENVELOPE), std::vector<Bytes>{Envelope(MSG_REVERSE_STOP)});
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kEnable), 0);
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kSelectSilently), 0);
  EXPECT_EQ(controller->shareToggleReady.load(), 0);

  // A connected record re-arms the toggle and enables the box. The shareCtl values 1 and then 0
  // reach the window as true and then false.
  Status({1, 1, 1});
  EXPECT_EQ(controller->shareToggleReady.load(), 1);
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kEnable), 1);
  Status({1, 1, 0});
  EXPECT_EQ(window->shareControls, (std::vector<bool>{true, false}));
  EXPECT_GT(window->repaints.load(), 0);
}

// The dongle repeats its status while a panel stays, and may name the next panel with no
// "not connected" between: that panel has not allowed control, the one before had.
TEST_F(DongleHandlersTest, ControlBelongsToThePanelOfTheCurrentConnection) {
  struct Step {
    const char* name;
    StatusFields status;
    int control;
  };
  // Designated initialisers must follow the declaration order, so shareCtl sits between connection
  // and ssid.
  const StatusFields panelA{.wifi = 1, .connection = 1, .ssid = "panel-a", .ip = "192.168.49.1"};
  const std::vector<Step> steps = {
      {"the same panel again", panelA, REVERSE_CONTROL_ALLOWED},
      {"the same panel, its share control on",
       {.wifi = 1, .connection = 1, .shareCtl = 1, .ssid = "panel-a", .ip = "192.168.49.1"},
       REVERSE_CONTROL_ALLOWED},
      {"another panel", {.wifi = 1, .connection = 1, .ssid = "panel-b", .ip = "192.168.50.1"},
       REVERSE_CONTROL_REVOKED},
      {"another panel on the same network",
       {.wifi = 1, .connection = 1, .ssid = "panel-a", .ip = "192.168.49.2"}, REVERSE_CONTROL_REVOKED},
  };
  // Each step first re-establishes panelA with control allowed. Only the step's record then
  // decides: same ssid and ip keep control whatever shareCtl is, and a change in either one
  // revokes it.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Status(panelA);
    Deliver(HID_CMD_RELAY, Envelope(MSG_REVERSE_CONTROL_ALLOWED));
    ASSERT_EQ(Engine().reverseControlState.load(), REVERSE_CONTROL_ALLOWED);
    Status(step.status);
    EXPECT_EQ(Engine().reverseControlState.load(), step.control);
  }
}

TEST_F(DongleHandlersTest, TheDisplayPortModeIsStickyAndTakesThePanelRectangle) {
  // dp 1 switches the mode to TRANSPORT_DONGLE_DP, and the rectangle is passed on before the panel
  // is reported connected.
  Status({1, 1, 0, 1, 0, 10, 20, 30, 40});
  EXPECT_EQ(engine.transportMode.load(), TRANSPORT_DONGLE_DP);
  // 168 -> R1, 170 -> R0, 172 -> R3, 174 -> R2.
  EXPECT_EQ(engine.Take(), (Calls{"rect 20 10 40 30", "panelConnected 1"}));
  EXPECT_EQ(window->Last(DongleControl::kShareStart, DongleControlOp::kShow), 1);
  EXPECT_EQ(window->LastText(DongleControl::kGuide1, DongleControlOp::kTextId), "STRID_PRESS_DWON_1");
  EXPECT_EQ(window->LastText(DongleControl::kGuide3, DongleControlOp::kTextId), "STRID_PRESS_DWON_2");
  EXPECT_EQ(window->Last(DongleControl::kGuide2, DongleControlOp::kShow), 0);
  EXPECT_EQ(window->Last(DongleControl::kGuide4, DongleControlOp::kShow), 0);
  EXPECT_EQ(window->Last(DongleControl::kShareOptions, DongleControlOp::kShow), 0);
  // A later record with dp 0 leaves the mode on the display port.
  Status({1, 1, 0, 0});
  EXPECT_EQ(engine.transportMode.load(), TRANSPORT_DONGLE_DP);
}

TEST_F(DongleHandlersTest, TheFirstRecordWithoutDpInstallsTheMonitorDriverOnceAndOffersTheShareChoice) {
  // The second record without dp adds no calls: find, install and wait happen once, and the window
  // is marked as ensured.
  Status({1, 0});
  Status({1, 0});
  EXPECT_EQ(engine.Take(), (Calls{"findMonitorDevice", "installMonitorDriver", "secondOutputWait"}));
  EXPECT_EQ(window->ensured.load(), 1);
  EXPECT_EQ(window->Last(DongleControl::kShareOptions, DongleControlOp::kShow), 1);
  EXPECT_EQ(window->Last(DongleControl::kGuide2, DongleControlOp::kShow), 1);
}

TEST_F(DongleHandlersTest, AShortRecordKeepsTheOlderBytesBeyondIt) {
  // A full record first, so autoPair is 16 and the ssid and ip are set.
  Status({1, 1, 0, 0, 16});
  const Bytes record = StatusRecord({1, 1, 1, 0, 0});
  // 150 bytes reach offset 144, so the new shareCtl of 1 lands. autoPair at 180 does not, so the
  // 16 from before remains. The ssid and ip lie inside the 150 bytes but carry the same values as
  // before.
  Deliver(HID_CMD_STATUS, Bytes(record.begin(), record.begin() + 150));
  EXPECT_EQ(controller->LastStatus().shareCtl, 1);
  EXPECT_EQ(controller->LastStatus().autoPairState, 16);
  EXPECT_EQ(controller->LastStatus().ssid, "panel-net");
  EXPECT_EQ(controller->LastStatus().ip, std::string(68, 'x'));
}

// Trouble re-opens the link on a worker, at most six times in a run; after that the
// trouble counts as not connected. The reader delivers these records itself.
TEST_F(DongleHandlersTest, LinkTroubleReopensTheLinkSixTimesThenCountsAsNotConnected) {
  monitorFound();
  // With this status bit set, each connected record counts as link trouble.
  Engine().dongleStatusBits = kDongleReportsStale;
  const int opens = dongle->TotalOpens();
  for (int i = 1; i <= 8; ++i) {
    // Reset so that the wait below sees this record's own repaint, not an earlier one.
    window->repaints = 0;
    dongle->SendStatus(StatusRecord({1, 1}));
    // Records 1 to 6 each add a reopen; records 7 and 8 add none.
    const int expected = std::min(i, 6);
    // Handled (the repaint is its last step), and the re-open it asked for done.
    for (int t = 0; t < 1000 && (window->repaints.load() == 0 || dongle->TotalOpens() - opens < expected ||
                                 !link->IsOpen());
         ++t) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(dongle->TotalOpens() - opens, expected) << "record " << i;
  }
  EXPECT_EQ(controller->linkReopenCount.load(), 6);
  EXPECT_EQ(controller->dongleNotConnected.load(), 1);
  EXPECT_EQ(window->page.load(), DongleController::kNotConnected);
  EXPECT_TRUE(link->IsOpen());
}

// --- Echo ----------------------------------------------------------------------------

TEST_F(DongleHandlersTest, EchoRequestsComeBackWithTheCounterAndAnswersAreOnlyTimed) {
  // A 160-byte request whose first byte is 160 and whose byte 4 is 7.
  Bytes request(160, 0);
  request[0] = 160;
  request[4] = 7;
  Deliver(HID_CMD_ECHO, request);
  Bytes answer = request;
  // The reply copies the value at offset 4 into offset 8 and is otherwise the request.
  answer[8] = 7;
  EXPECT_EQ(Sent(HID_CMD_ECHO), std::vector<Bytes>{answer});
  Clear();
  // A payload that already carries that value at offset 8 gets no reply.
  Deliver(HID_CMD_ECHO, answer);
  EXPECT_TRUE(Sent(HID_CMD_ECHO).empty());
  // Longer than the handler's buffer: cut to it.
  Bytes big(5000, 0xAB);
  // Offset 8 is zeroed so the payload reads as a request. The reply is cut to 4096 bytes, and its
  // offset 8 takes the four 0xAB bytes from offset 4, giving 0xABABABAB.
  wire::WriteLe32(&big[8], 0);
  Deliver(HID_CMD_ECHO, big);
  const auto sent = Sent(HID_CMD_ECHO);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 4096u);
  EXPECT_EQ(wire::ReadLe32(&sent[0][8]), 0xABABABABu);
}

// --- Share commands -------------------------------------------------------------------

Bytes ShareCommand(int32_t command) {
  Bytes b;
  for (int32_t v : {command, 1280, 720, 2, -1, 0}) b = Cat(b, Le32(static_cast<uint32_t>(v)));
  return b;
}

struct ShareRow {
  const char* name;
  int32_t command;
  StatusFields status;
  int castState;
  bool ready;  // shareToggleReady before
  Calls calls;
  std::vector<Bytes> notices;  // HID_CMD_CAST_NOTICE payloads
  std::vector<DongleTip> tips;
  // The expected shareToggleReady after the command.
  int readyAfter;
};

// Seven Le32 words, giving a 28-byte record whose first word is also 28.
Bytes Notice(uint32_t start, uint32_t w, uint32_t h, uint32_t flag) {
  Bytes b;
  for (uint32_t v : {28u, start, w, h, 0u, flag, 0u}) b = Cat(b, Le32(v));
  return b;
}

TEST_F(DongleHandlersTest, ShareCommandsByTableAndTheReadyFlag) {
  // With ready false the toggle does nothing, not even the preset. Rows whose status has dp 1
  // answer with a cast notice instead of starting or stopping the cast. A start while casting only
  // asks for the format to be sent again. A start during reverse projection gets a tip.
  const std::vector<ShareRow> rows = {
      {"toggle while a toggle decides: ignored, no preset", -1, {1, 1}, CAST_IDLE, false, {}, {}, {}, 0},
      {"toggle starts", -1, {1, 1}, CAST_IDLE, true,
       {"preset 1280 720 2 -1", "virtualMonitor 0", "startCasting 1"}, {}, {}, 1},
      {"toggle stops while the dongle shares", -1, {1, 1, 1}, CAST_ACTIVE, true,
       {"preset 1280 720 2 -1", "stopCasting 1", "virtualMonitor 0"}, {}, {}, 1},
      {"toggle without a panel does nothing", -1, {1, 0}, CAST_IDLE, true,
       {"preset 1280 720 2 -1"}, {}, {}, 1},
      {"toggle on the display port announces", -1, {1, 1, 0, 1}, CAST_IDLE, true,
       {"preset 1280 720 2 -1"}, {Notice(1, 1920, 1080, 1)}, {}, 1},
      {"start while idle", MSG_REMOTE_START, {1, 1}, CAST_IDLE, true,
       {"preset 1280 720 2 -1", "startCasting 0"}, {}, {}, 0},
      {"start while casting announces the format again", MSG_REMOTE_START, {1, 1}, CAST_ACTIVE, true,
       {"preset 1280 720 2 -1", "clearFormatSent"}, {}, {}, 0},
      {"start while reverse projection shows", MSG_REMOTE_START, {1, 1}, CAST_REVERSE, true,
       {"preset 1280 720 2 -1"}, {}, {DongleTip::kReverseRunning}, 0},
      {"stop on the display port", MSG_REMOTE_STOP, {1, 1, 1, 1}, CAST_ACTIVE, true,
       {"preset 1280 720 2 -1"}, {Notice(0, 0, 0, 1)}, {}, 1},
      {"stop without dp", MSG_REMOTE_STOP, {1, 1}, CAST_ACTIVE, true,
       {"preset 1280 720 2 -1", "stopCasting 0"}, {}, {}, 0},
      {"an unknown command", 77, {1, 1}, CAST_IDLE, true, {"preset 1280 720 2 -1"}, {}, {}, 0},
  };
  monitorFound();
  for (const ShareRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's status comes first, because the decisions follow the latest record. Clear then
    // drops what that record caused.
    Status(row.status);
    Clear();
    engine.castState = row.castState;
    controller->shareToggleReady = row.ready ? 1 : 0;
    Deliver(HID_CMD_SHARE_COMMAND, ShareCommand(row.command));
    handlers->JoinInvitation();
    EXPECT_EQ(engine.Take(), row.calls);
    EXPECT_EQ(Sent(HID_CMD_CAST_NOTICE), row.notices);
    EXPECT_EQ(window->Tips(), row.tips);
    EXPECT_EQ(controller->shareToggleReady.load(), row.readyAfter);
  }
  // The next connected status lets commands in again.
  Status({1, 1});
  EXPECT_EQ(controller->shareToggleReady.load(), 1);
}

// --- The window's share and reverse decisions -------------------------------------------

TEST_F(DongleHandlersTest, TheExtendedMonitorIsPreparedAndRefusedAsTheStateSays) {
  monitorFound();
  Status({1, 1});
  Clear();
  // The extend option is chosen, the driver is already ensured and no virtual monitor device
  // exists. The toggle therefore tells the dongle 1 on HID_CMD_EXTEND and extends the desktop
  // before casting.
  controller->SetExtendOptionSelected(true);
  controller->SetDesktopOptionSelected(false);
  window->ensured = 1;
  engine.monitorDevice = false;  // no virtual monitor: the desktop is extended instead
  controller->ToggleShare(1);
  EXPECT_EQ(Sent(HID_CMD_EXTEND), std::vector<Bytes>{Le32(1)});
  EXPECT_EQ(engine.Take(), (Calls{"virtualMonitor 1", "extendDesktop", "startCasting 1"}));
  EXPECT_EQ(Engine().extendActive.load(), 1);

  struct Refusal { const char* name; int level; int dp; int ensured; DongleTip tip; };
  // Each refusal changes one condition away from the success above: receiver level 3, dp 1, or
  // ensured 0. Each is answered by its own tip, with no engine calls and the toggle still armed.
  for (const Refusal& r : {Refusal{"old receiver", 3, 0, 1, DongleTip::kEditionToast},
                           Refusal{"display port", 4, 1, 1, DongleTip::kMonitorKindBox},
                           Refusal{"no driver yet", 4, 0, 0, DongleTip::kDriverBox}}) {
    SCOPED_TRACE(r.name);
    // The successful toggle above set the cast active through the startCasting hook, so every case
    // restarts from idle.
    engine.castState = CAST_IDLE;
    Status({1, 1, 0, r.dp});
    Clear();
    Engine().receiverSoftwareLevel = r.level;
    window->ensured = r.ensured;
    controller->ToggleShare(1);
    EXPECT_EQ(window->Tips(), std::vector<DongleTip>{r.tip});
    EXPECT_TRUE(engine.Take().empty());
    EXPECT_EQ(controller->shareToggleReady.load(), 1);
  }
}

TEST_F(DongleHandlersTest, ReverseStartAndStopReachTheDongleOnlyOncePerRearm) {
  Status({1, 1});
  Clear();
  controller->ToggleReverseShare();
  // The second toggle falls within the re-arm time, so only one REVERSE_START reaches the dongle.
  controller->ToggleReverseShare();  // within the re-arm time: nothing
  EXPECT_EQ(Sent(HID_CMD_ENVELOPE), std::vector<Bytes>{Envelope(MSG_REVERSE_START)});
  // The user unselects before the re-arm: only the text changes.
  controller->OnReverseBoxUnselected();
  EXPECT_EQ(window->LastText(DongleControl::kReverseBox, DongleControlOp::kTextId), "STRID_RSHARE_START");
  // The unselect queues one delayed task of 3000 ms; running it leaves viewerShown at 1.
  ASSERT_EQ(window->delayed.size(), 1u);
  EXPECT_EQ(window->delayed[0].second, 3000u);
  window->RunDelayed();
  EXPECT_EQ(Engine().viewerShown.load(), 1);
  dongle->ClearRecords();
  // Once that task has run, an unselect queues a 200 ms task instead, and that one sends
  // REVERSE_STOP.
  controller->OnReverseBoxUnselected();
  ASSERT_EQ(window->delayed.size(), 1u);
  EXPECT_EQ(window->delayed[0].second, 200u);
  window->RunDelayed();
  EXPECT_EQ(Sent(HID_CMD_ENVELOPE), std::vector<Bytes>{Envelope(MSG_REVERSE_STOP)});

  // While casting the reverse start is refused with a tip and the box is reset.
  Clear();
  engine.castState = CAST_ACTIVE;
  controller->ToggleReverseShare();
  EXPECT_TRUE(Sent(HID_CMD_ENVELOPE).empty());
  EXPECT_EQ(window->Tips(), std::vector<DongleTip>{DongleTip::kExitMirror});
  EXPECT_EQ(window->Last(DongleControl::kReverseBox, DongleControlOp::kSelectSilently), 0);
  // And a share start while reverse projection shows is refused.
  Clear();
  engine.castState = CAST_IDLE;
  engine.reverse = true;
  controller->ToggleShare(1);
  EXPECT_EQ(window->Tips(), std::vector<DongleTip>{DongleTip::kReverseRunning});
}

TEST_F(DongleHandlersTest, CaptureSourceClosingAndCaptureSettingsGoToTheDongle) {
  // Sources 0 and 1 send Le32(1) and source 2 sends Le32(0), one message each, in order.
  for (uintptr_t source : {0u, 1u, 2u}) controller->OnCaptureSource(source);
  EXPECT_EQ(Sent(HID_CMD_SOURCE_KIND), (std::vector<Bytes>{Le32(1), Le32(1), Le32(0)}));
  // Three Le32 words: 0, then width 1280, then height 720. The first frame is signalled before the
  // preset is applied.
  Deliver(HID_CMD_CAPTURE_SETTINGS, Cat(Cat(Le32(0), Le32(1280)), Le32(720)));
  EXPECT_EQ(engine.Take(), (Calls{"signalFirstFrame", "preset 1280 720 0 0"}));
  // A size no picture could have still answers the first frame, and is not applied.
  Deliver(HID_CMD_CAPTURE_SETTINGS, Cat(Cat(Le32(0), Le32(100000)), Le32(720)));
  EXPECT_EQ(engine.Take(), (Calls{"signalFirstFrame"}));
  window->ensured = 1;
  controller->OnClosing(0);
  // The closing notice is the single character '1', not the byte value 1.
  EXPECT_EQ(Sent(HID_CMD_CLOSING), std::vector<Bytes>{Bytes{'1'}});
  EXPECT_EQ(engine.Take(), (Calls{"stopCasting 0", "virtualMonitor 0"}));
  EXPECT_EQ(window->ensured.load(), 0);
  // With the link closed the notice fails quietly.
  link->Close();
  // ensured is already 0 after the first close, and only stopCasting follows.
  controller->OnClosing(0);
  EXPECT_EQ(engine.Take(), (Calls{"stopCasting 0"}));
}

// --- Touch ----------------------------------------------------------------------------

Bytes Touch(int type, int x, int y, int index = 0) {
  Bytes b;
  for (int v : {type, x, y, 0, index, 0}) b = Cat(b, Le32(static_cast<uint32_t>(v)));
  return b;
}

TEST(DongleTouch, AStillFingerRightClicksAfterMoreThanASecondOnce) {
  // Stands alone without the fixture. The link is default-constructed and never opened, and only
  // the touch hook is set; it records each record and forwards it to the injector.
  CastSession session;
  session.castState = CAST_ACTIVE;
  test::FixedGeometry geometry;
  geometry.geometry = {1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 1920, 1080};
  test::FakeTickClock clock;
  auto mouse = std::make_unique<test::RecordingMouseKeyInput>();
  // Raw pointers are kept before the unique_ptrs move into the injector, which then owns the
  // objects. They stay valid while injector lives.
  test::RecordingMouseKeyInput* calls = mouse.get();
  auto touch = std::make_unique<test::RecordingTouchInjector>();
  test::RecordingTouchInjector* frames = touch.get();
  InputInjector injector(std::move(touch), std::move(mouse), &geometry, &clock);
  HidClient link;
  DongleHooks hooks;
  std::vector<DongleTouchRecord> handed;
  hooks.touch = [&](const DongleTouchRecord& r) {
    handed.push_back(r);
    injector.OnDongleTouch(r);
  };
  DongleController controller(link, hooks);
  DongleCommandHandlers handlers(controller);
  auto deliver = [&](const Bytes& b) { handlers.OnDongleTouch(b.data(), b.size()); };

  // A hold of 1000 ticks gives no right click and 1001 gives exactly one. The second still move
  // after the click must not add another. Both moves stay within 3 pixels of the down point.
  for (uint32_t held : {1000u, 1001u}) {
    SCOPED_TRACE(held);
    calls->calls.clear();
    deliver(Touch(MSG_TOUCH_DOWN, 100, 100, 12));  // any contact index is passed on
    clock.Advance(held);
    deliver(Touch(MSG_TOUCH_MOVE, 103, 97));
    deliver(Touch(MSG_TOUCH_MOVE, 102, 98));  // a second still move after the click
    deliver(Touch(MSG_TOUCH_UP, 102, 98));
    const bool clicked = std::count(calls->calls.begin(), calls->calls.end(), "button 3 down") == 1;
    EXPECT_EQ(clicked, held == 1001u);
    // Pushes the clock well past the last touch, so the next round starts apart from this one.
    clock.Advance(5000);
  }
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed[0].event.index, 12) << "the contact index goes on unchanged";
  // Other types are dropped; a short record is zero-extended (a down at 0, 0).
  handed.clear();
  deliver(Touch(0x4007, 5, 5));
  // Five bytes: the first four read little-endian as type 0x4008, which the check expects to be
  // MSG_TOUCH_DOWN. The fifth byte becomes x = 7, and y, from the zero-extended remainder, is 0.
  deliver(Bytes{0x08, 0x40, 0, 0, 7});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].type, MSG_TOUCH_DOWN);
  EXPECT_EQ(handed[0].event.x, 7);
  EXPECT_EQ(handed[0].event.y, 0);
  (void)frames;
}

}  // namespace
}  // namespace tolvane
