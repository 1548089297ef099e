// The dongle window over the program's engine host, with the fake dongle below the HID
// layer: the window follows what the dongle reports (each page saved as a screenshot for
// review), casts through the dongle (the pictures arrive as HID_CMD_VIDEO and decode),
// runs its pairing timer on the kit, and closes when the dongle is pulled out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host.h"
#include "kit/kit_control.h"
#include "kit/kit_menu.h"
#include "kit/session_events.h"
#include "link/byte_order.h"
#include "link/dongle_commands.h"
#include "link/msg_types.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/support/window_gone_checks.h"
#include <X11/Xatom.h>
#include "tests/support/blocking_elevated_runner.h"
#include "tests/support/fake_device_system.h"
#include "tests/support/fake_pkexec.h"
#include "tests/peers/fake_dongle.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/support/fake_display_config.h"
#include "ui/dui_hid_form.h"
#include "ui/window_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A DongleStatus record: Wi-Fi, panel connection, shareCtl, dp, auto_pair_state.
Bytes StatusRecord(int wifi, int connection, int share_ctl = 0, int dp = 0, int auto_pair = 0) {
  Bytes b(184, 0);
  wire::WriteLe32(&b[4], static_cast<uint32_t>(wifi));
  wire::WriteLe32(&b[140], static_cast<uint32_t>(connection));
  wire::WriteLe32(&b[144], static_cast<uint32_t>(share_ctl));
  wire::WriteLe32(&b[164], static_cast<uint32_t>(dp));
  wire::WriteLe32(&b[180], static_cast<uint32_t>(auto_pair));
  return b;
}

Bytes Be32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) wire::AppendBe32(b, v);
  return b;
}

Bytes Envelope(uint32_t type, const Bytes& payload) {
  Bytes b;
  wire::AppendLe32(b, type);
  wire::AppendLe32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

class DongleWindowTest : public test::KitX11Test {
 protected:
  DongleWindowTest() {
    Engine().viewerShown = 1;
    Engine().dongleStatusBits = 0;
    virtualMonitorEnsured = 0;
  }

  EngineHost::Options HostOptions() {
    EngineHost::Options o;
    o.hidTransport = dongle_;
    o.installMonitorDriver = [this] { ++installs_; };
    // No sound server and no driver reinstall: the speaker set-up finds nothing to do.
    o.speakerSetup = [] {
      ByomSpeakerSetup::Hooks h;
      h.connect = [] { return std::unique_ptr<audio::PulseServer>(); };
      h.probeAudio = [] { return ByomDeviceProbe::kPresent; };
      h.probeCamera = [] { return ByomDeviceProbe::kPresent; };
      h.reinstallAudio = [] {};
      h.reinstallCamera = [] {};
      return h;
    };
    return o;
  }

  void Run(std::function<void()> drive) {
    test::KitTestLoop loop([] {}, std::move(drive), test::KitTestSkin::kEmbedded);
    loop.Run();
  }

  // The window over `host`, shown; the engine posts to it.
  void Show(EngineHost& host, unsigned pairing_ms) {
    OnUi([&] {
      form_ = new DuiHIDForm(&host, "Vantor", pairing_ms, 0);
      id_ = form_->Create(0, "Vantor");
      ASSERT_NE(id_, 0u);
      host.SetMainWindow(std::make_shared<KitWindowNotifier>(id_));
      KitSetSessionWindow(id_);
      KitCenterWindow(id_);
      KitShowWindow(id_, true, true);
    });
    ASSERT_TRUE(WaitMapped([&] { return KitFormRootControl(form_); }));
  }

  GtkWidget* Find(const char* name) const { return form_->FindWidget(name); }
  bool WaitForPage(int page) {
    return WaitUntil([&] { return KitTabBoxSelectedPage(Find("tabBox_connect_status_hid")) == page; });
  }
  void Click(const char* name) {
    OnUi([&] { KitRaiseEvent(Find(name), KitEventType::kClick); });
  }
  // With the pointer, as the user does it.
  void PointerClick(std::function<GtkWidget*()> control) {
    const test::ScreenRect r = RectOf(std::move(control));
    KitX11Test::Click(r.cx(), r.cy());
  }
  GtkWidget* MenuWindow() const {
    KitMenu* m = form_->menuWindow().get();
    return m != nullptr ? m->window() : nullptr;
  }
  GtkWidget* MenuItem(const char* name) const {
    KitMenu* m = form_->menuWindow().get();
    return m != nullptr ? m->FindControl(name) : nullptr;
  }
  // The gear, then "Sound"; the menu closes.
  void SwitchSoundByPointer() {
    PointerClick([&] { return Find("settingbtn"); });
    ASSERT_TRUE(WaitMapped([&] { return MenuWindow(); })) << "no settings menu";
    PointerClick([&] { return MenuItem("item_audio_sw"); });
    ASSERT_TRUE(WaitUntil([&] { return MenuWindow() == nullptr; }));
  }
  void Shot(const std::string& name) {
    Settle();
    const auto r = RectOf([&] { return KitFormRootControl(form_); });
    std::cout << "screenshot: " << Screenshot(r, name) << std::endl;
  }

  std::shared_ptr<test::FakeDongle> dongle_ = std::make_shared<test::FakeDongle>();
  std::atomic<int> installs_{0};
  DuiHIDForm* form_ = nullptr;
  KitWindowId id_ = 0;
};

TEST_F(DongleWindowTest, FollowsTheDongleCastsThroughItAndClosesWhenItIsPulledOut) {
  dongle_->AnswerEchoes(true);
  EngineHost host(HostOptions());
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  host.session().SetDeviceChangeHook([](bool arrived) {
    KitNotifyDeviceChange(arrived ? kKitDbtDeviceArrival : kKitDbtDeviceRemoveComplete);
  });
  Run([&] {
    Show(host, DuiHIDForm::kPairingPeriodMs);
    // The window's start asks for a plug pass: the link opens and greets the dongle.
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_HELLO, 10s));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kReady));
    OnUi([&] {
      EXPECT_TRUE(KitIsControlVisible(Find("hBox_footer_hid")));
      EXPECT_FALSE(KitIsControlVisible(Find("share_options_hid")));
      EXPECT_FALSE(KitIsControlVisible(Find("label_dp_diff_usb_2")));
      EXPECT_EQ(KitGetLabelText(Find("label_soft_version_hid")).substr(0, 1), "V");
    });
    Shot("ui_dongle_ready.png");

    // The dongle reports Wi-Fi without a panel: the share choice is offered.
    dongle_->SendStatus(StatusRecord(1, 0));
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlVisible(Find("share_options_hid")); }));
    OnUi([&] { EXPECT_TRUE(KitIsControlVisible(Find("label_dp_diff_usb_2"))); });
    EXPECT_EQ(installs_.load(), 1) << "no virtual monitor output on this server";
    Shot("ui_dongle_ready_reported.png");

    dongle_->SendStatus(StatusRecord(1, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kConnected));
    Shot("ui_dongle_connected.png");

    // The share choice, and the cast from its start button through the dongle.
    Click("share_options_hid");
    OnUi([&] {
      EXPECT_TRUE(KitIsControlVisible(Find("btn_share_start")));
      EXPECT_TRUE(KitIsControlEnabled(Find("btn_share_start")));
      EXPECT_TRUE(KitIsControlEnabled(Find("btn_rshare_start")));
    });
    Shot("ui_dongle_share.png");
    Click("btn_share_start");
    test::WrittenCommand notice;
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_CAST_NOTICE, 10s, &notice));
    ASSERT_EQ(notice.payload.size(), 28u);
    EXPECT_EQ(wire::ReadLe32(&notice.payload[4]), 1u) << "a start";
    EXPECT_EQ(wire::ReadLe32(&notice.payload[20]), 1u) << "from the button";
    // The panel's answer to the format, as the dongle relays it.
    dongle_->QueueCommand(HID_CMD_CAPTURE_SETTINGS, Bytes(20, 0), 1);
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_VIDEO, 20s, nullptr, 4));
    test::H264TestDecoder decoder;
    int decoded = 0;
    for (const auto& c : dongle_->CommandsOf(HID_CMD_VIDEO)) {
      decoded += decoder.Decode(c.payload.data(), c.payload.size()) ? 1 : 0;
    }
    EXPECT_GE(decoded, 3);
    EXPECT_GT(decoder.width(), 0);
    OnUi([&] {
      EXPECT_FALSE(KitIsControlVisible(Find("btn_share_start")));
      EXPECT_TRUE(KitIsControlVisible(Find("btn_share_stop")));
    });
    Click("share_device_list");
    dongle_->SendStatus(StatusRecord(1, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kCasting));
    Shot("ui_dongle_casting.png");

    // The dongle's stop command ends the cast; the next status shows the panel idle.
    Bytes stop(24, 0);
    wire::WriteLe32(&stop[0], MSG_REMOTE_STOP);
    dongle_->QueueCommand(HID_CMD_SHARE_COMMAND, stop, 2);
    ASSERT_TRUE(WaitUntil([&] { return host.CastState() == CAST_IDLE; }));
    dongle_->SendStatus(StatusRecord(1, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kConnected));

    // Reverse projection through the dongle: the switch asks the panel, its screen size
    // opens the viewer (which asks for the picture), its stop ends it and is answered.
    dongle_->ClearRecords();
    OnUi([&] { KitSelectOption(Find("btn_rshare_start"), true, true); });
    test::WrittenCommand envelope;
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_ENVELOPE, 5s, &envelope));
    EXPECT_EQ(envelope.payload, Envelope(MSG_REVERSE_START, {}));
    dongle_->RelayPanelMessage(MSG_RECEIVER_SCREEN_SIZE, Be32s({1280, 720}));
    ASSERT_TRUE(WaitUntil([&] { return host.ReverseProjectionActive(); }));
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_ENVELOPE, 5s, &envelope, 1));
    EXPECT_EQ(envelope.payload, Envelope(MSG_REVERSE_REQUEST, Be32s({1280, 720})));
    OnUi([&] { EXPECT_TRUE(KitIsOptionSelected(Find("btn_rshare_start"))); });
    dongle_->RelayPanelMessage(MSG_REVERSE_STOP, {});
    ASSERT_TRUE(WaitUntil([&] { return !host.ReverseProjectionActive(); }));
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_ENVELOPE, 5s, &envelope, 2));
    EXPECT_EQ(envelope.payload, Envelope(MSG_REVERSE_STOP, {}));
    ASSERT_TRUE(WaitUntil([&] { return !KitIsOptionSelected(Find("btn_rshare_start")); }));
    // The BYOM bridges answer through the dongle too.
    dongle_->RelayPanelMessage(MSG_CAMERA_QUERY, Be32s({1}));
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_ENVELOPE, 5s, &envelope, 3));
    EXPECT_EQ(envelope.payload, Envelope(MSG_CAMERA_QUERY_ACK, {}));

    // The pairing timer runs out (its message, as the kit delivers it).
    KitPostMessage(id_, WM_TIMER, DuiHIDForm::kPairingTimerId);
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kNotConnected));
    OnUi([&] { EXPECT_FALSE(KitIsControlEnabled(Find("btn_rshare_start"))); });
    Shot("ui_dongle_not_connected.png");

    // Pairing: 16, then 19 before any 18, then the first 18.
    const struct { int state, page; const char* shot; } pairing[] = {
        {16, DuiHIDForm::kPaired, "ui_dongle_paired.png"},
        {19, DuiHIDForm::kPairingFailed, "ui_dongle_pairing_failed.png"},
        {18, DuiHIDForm::kPairing, "ui_dongle_pairing.png"}};
    for (const auto& p : pairing) {
      dongle_->SendStatus(StatusRecord(1, 0, 0, 0, p.state));
      ASSERT_TRUE(WaitForPage(p.page)) << p.state;
      Shot(p.shot);
    }

    // A dongle on the display port: its own instructions, no share choice.
    dongle_->SendStatus(StatusRecord(1, 1, 0, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kConnected));
    ASSERT_TRUE(WaitUntil([&] { return !KitIsControlVisible(Find("label_dp_diff_usb_2")); }));
    OnUi([&] { EXPECT_FALSE(KitIsControlVisible(Find("share_options_hid"))); });
    EXPECT_EQ(host.TransportMode(), TRANSPORT_DONGLE_DP);
    Shot("ui_dongle_dp.png");

    // Pulled out: the device change reaches the window, the plug pass finds the dongle
    // gone and the window closes.
    dongle_->Unplug();
    host.session().OnDongleDeviceChange(false);
    for (int i = 0; i < 500 && KitWindowExists(id_); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(KitWindowExists(id_));
  });
  host.session().SetDeviceChangeHook(nullptr);
  KitSetSessionWindow(0);
  host.SetMainWindow(nullptr);
}

// What the dongle reports of the display port reaches the window as it arrives: without
// it the menu's "Sound" switches the casting of the PC's sound and choosing the monitor
// tells the dongle of the extension; with it "Sound" switches the dongle's own sound and
// the dongle hears nothing of an extension. All by pointer clicks.
TEST_F(DongleWindowTest, TheDisplayPortReportedByTheDongleDecidesWhatSoundAndMonitorDo) {
  EngineHost::Options options = HostOptions();
  // The shared test server's outputs are not this test's to switch.
  auto displays = std::make_shared<test::FakeDisplayConfig>(
      std::vector<test::FakeDisplayConfig::Output>{
          test::FakeDisplayConfig::Lit("screen", 1, {0, 0, 1920, 1080}, true)});
  options.displayConfig = displays;
  EngineHost host(options);
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  Run([&] {
    Show(host, DuiHIDForm::kPairingPeriodMs);
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_HELLO, 10s));
    dongle_->SendStatus(StatusRecord(1, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kConnected));
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlVisible(Find("share_options_hid")); }));

    // Over USB the sound goes with the cast.
    dongle_->ClearRecords();
    ASSERT_TRUE(host.AudioEnabled());
    SwitchSoundByPointer();
    EXPECT_FALSE(host.AudioEnabled());
    SwitchSoundByPointer();
    EXPECT_TRUE(host.AudioEnabled());
    EXPECT_TRUE(dongle_->CommandsOf(HID_CMD_AUDIO_SWITCH).empty());

    // The monitor: the dongle hears of the extension.
    PointerClick([&] { return Find("share_options_hid"); });
    ASSERT_TRUE(WaitMapped([&] { return Find("share_content_extend"); }));
    PointerClick([&] { return Find("share_content_extend"); });
    test::WrittenCommand extend;
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_EXTEND, 5s, &extend));
    EXPECT_EQ(extend.payload, (Bytes{1, 0, 0, 0})) << "the virtual monitor made sure of";
    PointerClick([&] { return Find("share_content_desktop"); });

    // The dongle moves to the display port while the choice is open.
    dongle_->SendStatus(StatusRecord(1, 1, 0, 1));
    ASSERT_TRUE(WaitUntil([&] { return host.DongleDp() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !KitIsControlVisible(Find("share_options_hid")); }));
    dongle_->ClearRecords();
    PointerClick([&] { return Find("share_content_extend"); });
    OnUi([&] { EXPECT_TRUE(KitIsOptionSelected(Find("share_content_extend"))); });
    PointerClick([&] { return Find("share_content_desktop"); });
    Settle();
    EXPECT_TRUE(dongle_->CommandsOf(HID_CMD_EXTEND).empty())
        << "the display-port dongle was told of an extension";

    SwitchSoundByPointer();
    test::WrittenCommand sound;
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_AUDIO_SWITCH, 5s, &sound));
    EXPECT_EQ(sound.payload, (Bytes{1, 0, 0, 0})) << "1: the sound off";
    EXPECT_TRUE(host.AudioEnabled()) << "the PC's sound is not the dongle's";
    SwitchSoundByPointer();
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_AUDIO_SWITCH, 5s, &sound, 1));
    EXPECT_EQ(sound.payload, (Bytes{0, 0, 0, 0}));
  });
  KitSetSessionWindow(0);
  host.SetMainWindow(nullptr);
}

// The dongle window's share view does as the network window when the window it casts is
// closed by its program: the cast ends, a toast says so, the window leaves the list and
// Desktop is chosen, so that the next start casts the desktop.
TEST_F(DongleWindowTest, ClosingTheCastWindowChoosesTheDesktopForTheNextCast) {
  Display* other = XOpenDisplay(nullptr);  // another program's connection
  ASSERT_NE(other, nullptr);
  const Window shared = XCreateSimpleWindow(other, DefaultRootWindow(other), 40, 40, 480, 270, 0,
                                            0, 0xC83232);
  XStoreName(other, shared, "Shared fixture");
  const long other_pid = getpid() + 1;
  XChangeProperty(other, shared, XInternAtom(other, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&other_pid), 1);
  XMapRaised(other, shared);
  XSync(other, False);
  EngineHost::Options options = HostOptions();
  options.displayConfig =
      test::FakeDisplayConfig::OneScreen(DisplayWidth(d_, 0), DisplayHeight(d_, 0));
  EngineHost host(options);
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  Run([&] {
    Show(host, DuiHIDForm::kPairingPeriodMs);
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_HELLO, 10s));
    dongle_->SendStatus(StatusRecord(1, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kConnected));
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlVisible(Find("share_options_hid")); }));
    PointerClick([&] { return Find("share_options_hid"); });

    // The window's tile, once it is drawn, picked with the pointer.
    int index = -1;
    ASSERT_TRUE(WaitUntil([&] {
      const auto entries = form_->windowItemProvider()->Entries();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hWnd == shared) index = static_cast<int>(i);
      }
      GtkWidget* tile = index >= 0 ? KitTileBoxElementAt(Find("list_windows"), static_cast<size_t>(index)) : nullptr;
      return tile != nullptr && gtk_widget_get_mapped(tile) &&
             gtk_widget_get_allocated_width(tile) > 1;
    })) << "the window never came into the list";
    PointerClick([&] { return KitTileBoxElementAt(Find("list_windows"), static_cast<size_t>(index)); });
    ASSERT_TRUE(WaitUntil([&] { return form_->selectedWindow() == shared; }));
    EXPECT_EQ(host.ShareType(), SHARE_WINDOW);

    PointerClick([&] { return Find("btn_share_start"); });
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_CAST_NOTICE, 10s));
    dongle_->QueueCommand(HID_CMD_CAPTURE_SETTINGS, Bytes(20, 0), 1);
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_VIDEO, 20s, nullptr, 2)) << "nothing was cast";
    // Back on the dongle's page, as after every start: the list reads the windows no more.
    PointerClick([&] { return Find("share_device_list"); });
    ASSERT_TRUE(WaitUntil([&] { return !form_->windowListActive(); }))
        << "the list still reads the windows";

    XDestroyWindow(other, shared);  // its program closes it
    XSync(other, False);
    ASSERT_TRUE(WaitUntil([&] { return host.CastState() == CAST_IDLE; }))
        << "the cast went on without its window";
    KitWindowId toast = 0;
    ASSERT_TRUE(WaitUntil([&] { return (toast = OpenFormOf("UpdateToast")) != 0; }))
        << "the cast ended silently";
    OnUi([&] {
      test::ExpectDesktopChosenAfterWindowGone(form_, toast);
      test::ExpectClosedWindowRemovedFromIdleList(form_, shared);
    });
    EXPECT_EQ(host.ShareType(), SHARE_MIRROR);

    // The next start casts the desktop: a picture of the screen's proportions.
    Key(XK_Escape);
    ASSERT_TRUE(WaitUntil([] { return OpenFormOf("UpdateToast") == 0; }));
    PointerClick([&] { return Find("share_options_hid"); });
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlVisible(Find("btn_share_start")); }));
    dongle_->ClearRecords();
    PointerClick([&] { return Find("btn_share_start"); });
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_CAST_NOTICE, 10s));
    dongle_->QueueCommand(HID_CMD_CAPTURE_SETTINGS, Bytes(20, 0), 1);
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_VIDEO, 20s, nullptr, 2)) << "the next start cast nothing";
    test::H264TestDecoder decoder;
    for (const auto& c : dongle_->CommandsOf(HID_CMD_VIDEO)) decoder.Decode(c.payload.data(), c.payload.size());
    ASSERT_GT(decoder.height(), 0);
    EXPECT_NEAR(static_cast<double>(decoder.width()) / decoder.height(),
                static_cast<double>(DisplayWidth(d_, 0)) / DisplayHeight(d_, 0), 0.02);
    Bytes stop(24, 0);
    wire::WriteLe32(&stop[0], MSG_REMOTE_STOP);
    dongle_->QueueCommand(HID_CMD_SHARE_COMMAND, stop, 2);
    EXPECT_TRUE(WaitUntil([&] { return host.CastState() == CAST_IDLE; }));
  });
  KitSetSessionWindow(0);
  host.SetMainWindow(nullptr);
  XCloseDisplay(other);
}

// The pairing timer is a kit timer: with a short period it fires by itself and shows the
// not-connected page; a connected status kills it.
TEST_F(DongleWindowTest, ThePairingTimerRunsOnTheKitUntilAConnectedStatus) {
  EngineHost host(HostOptions());
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  Run([&] {
    Show(host, 200);
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_HELLO, 10s));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kNotConnected));
    dongle_->SendStatus(StatusRecord(1, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kConnected));
    EXPECT_EQ(host.Dongle()->pairingTimerRunning.load(), 0);
    OnUi([&] { KitCloseWindow(id_); });
    for (int i = 0; i < 500 && KitWindowExists(id_); ++i) std::this_thread::sleep_for(20ms);
  });
  // Closing told the dongle.
  test::WrittenCommand closing;
  ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_CLOSING, 1s, &closing));
  EXPECT_EQ(closing.payload, Bytes{'1'});
  host.SetMainWindow(nullptr);
}

// The administrator's password prompts wait on a worker of their own: while the monitor
// driver's prompt (asked by the dongle's first status) and the camera driver's (asked by
// the BYOM set-up) are up, the dongle's next status is shown, the pairing timer fires on
// the UI thread, and a real click on the close button closes the window. The program's
// end dismisses the prompt, and nothing more is asked after it.
TEST_F(DongleWindowTest, APasswordPromptThatIsUpBlocksNeitherTheWindowNorItsClose) {
  auto runner = std::make_shared<test::BlockingElevatedRunner>();
  EngineHost* host_of_setup = nullptr;
  EngineHost::Options o = HostOptions();
  o.installMonitorDriver = nullptr;
  o.elevation = runner;
  // The installer asks nothing where the root helper is not installed: give it one.
  char folder[] = "/tmp/tolvane-libexec-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  o.deviceHelperPath = std::string(folder) + "/tolvane-device-helper";
  ASSERT_TRUE(test::WriteExecutable(o.deviceHelperPath, "#!/bin/sh\nexit 0\n"));
  // Nor where the module is missing: evdi and v4l2loopback are there for this kernel.
  test::FakeDeviceSystem system;
  system.InstallModule("evdi");
  system.InstallModule("v4l2loopback");
  o.devicePlaces = system.Places();
  o.speakerSetup = [&host_of_setup] {
    ByomSpeakerSetup::Hooks h;
    h.connect = [] { return std::unique_ptr<audio::PulseServer>(); };
    h.probeAudio = [] { return ByomDeviceProbe::kPresent; };
    h.probeCamera = [] { return ByomDeviceProbe::kMissing; };
    h.reinstallCamera = [&host_of_setup] { host_of_setup->ReinstallDriver(DriverKind::kCamera); };
    return h;
  };
  EngineHost host(o);
  host_of_setup = &host;
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  Run([&] {
    Show(host, 300);
    ASSERT_TRUE(dongle_->WaitForCommand(HID_CMD_HELLO, 10s));
    dongle_->SendStatus(StatusRecord(1, 0));
    ASSERT_TRUE(runner->WaitUntilAsking()) << "the monitor driver asks for the password";
    // The pairing timer fires on the UI thread and takes the status handler's lock.
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kNotConnected));
    dongle_->SendStatus(StatusRecord(1, 1));
    ASSERT_TRUE(WaitForPage(DuiHIDForm::kConnected));
    const auto close = RectOf([&] { return Find("closebtn"); });
    test::KitX11Test::Click(close.x + close.width / 2, close.y + close.height / 2);
    // Closing ends the kit's loop: the window is watched from here.
    for (int i = 0; i < 1000 && KitWindowExists(id_); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(KitWindowExists(id_));
    EXPECT_TRUE(runner->Asking()) << "the window closed while the prompt was still up";
  });
  host.SetMainWindow(nullptr);
  host.Shutdown();
  EXPECT_TRUE(runner->Cancelled());
  EXPECT_FALSE(runner->Asking());
  EXPECT_EQ(runner->Calls().size(), 1u) << "nothing asked after the dismissed installation";
  test::RemoveTree(folder);
}

}  // namespace
}  // namespace tolvane
