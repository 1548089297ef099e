#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/cast/cast_session.h"
#include "engine/base/engine_states.h"
#include "engine/input/input_injector.h"
#include "app/panel_dispatch_wiring.h"
#include "engine/panel/panel_dispatcher.h"
#include "engine/base/uwm.h"
#include "link/byte_order.h"
#include "link/device_registry.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "link/tv_client.h"
#include "platform/net/tcp_listener.h"
#include "platform/sys/monotonic_clock.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/recording_image_display.h"
#include "tests/support/recording_input.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/recording_panel_target.h"
#include "tests/support/recording_pcm_out.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using test::PanelPeer;

constexpr intptr_t kClient = INTPTR_MIN;  // stands for the TVClient's address

Bytes Be32(uint32_t v) {
  Bytes b;
  wire::AppendBe32(b, v);
  return b;
}
Bytes Be32x2(uint32_t a, uint32_t b) {
  Bytes out = Be32(a);
  wire::AppendBe32(out, b);
  return out;
}
Bytes Le32s(std::initializer_list<int32_t> values) {
  Bytes b;
  for (int32_t v : values) wire::AppendLe32(b, static_cast<uint32_t>(v));
  return b;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

HostOsInfo FakeOs() {
  HostOsInfo os;
  os.valid = true;
  os.version = "6.1.0.0";
  os.product_name = "Debian GNU/Linux 12 (bookworm)";
  os.app_version = 0x0100DA00;
  return os;
}

void ResetEngine() {
  EngineGlobals& e = Engine();
  e.reverseControlState = REVERSE_CONTROL_REVOKED;
  e.receiverSoftwareLevel = kReceiverLevelStart;
  e.buildSwitches.SetByomFeatures(false);
  e.buildSwitches.byomEnabled = 0;
  e.shareType = SHARE_MIRROR;
}

struct ExpectedPost {
  unsigned message;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  Bytes data = {};
};

struct ExpectedReply {
  uint16_t type;
  Bytes payload = {};
};

// The dispatcher as the program wires it: recording engine hooks, and the program's BYOM
// bridges on a fake camera and microphone for the panel's BYOM messages and steps.
class PanelDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    ASSERT_TRUE(peer_.Listen());
    slot_.Set(notifier_);
    ByomHooks bh;
    bh.send = [this](uint16_t type, const uint8_t* d, size_t n) {
      TVClient* c = link_;
      return c != nullptr ? c->Send(type, d, static_cast<int32_t>(n)) : -1;
    };
    bh.mainWindow = &slot_;
    // The device threads keep quiet: what reaches the panel comes from the dispatcher's steps.
    bh.panelConnected = [] { return false; };
    bh.makeCamera = [this] { return camera_->MakeCamera(); };
    bh.makeMic = [this] { return mic_->MakeMic(); };
    bh.openRetryDelay = 1ms;
    bh.pollInterval = 10ms;
    bh.is64BitSystem = [this] { return byom_offered_.load(); };
    bridges_ = std::make_unique<ByomBridges>(bh);
  }

  void TearDown() override {
    dispatcher_.reset();
    bridges_->Shutdown();  // their threads send through the client
    link_ = nullptr;
    client_.reset();
    peer_.Stop();
    ResetEngine();
  }

  void Start(PanelDispatchTarget hooks, std::optional<std::u16string> user = u"tolvane-user") {
    TVClient::Config config;
    config.user_name = std::move(user);
    config.os_info = FakeOs;
    client_ = std::make_unique<TVClient>(config);
    link_ = client_.get();
    if (!hooks.byomMessage) AttachByomBridges(hooks, *bridges_);  // they answer Settle
    dispatcher_ = std::make_unique<PanelDispatcher>(*client_, slot_, std::move(hooks));
  }
  void Start() { Start(target_.Hooks()); }

  // The BYOM camera and microphone threads run, their devices open, used or not.
  void ByomDevicesInUse(bool camera, bool mic) {
    camera_->SetInUse(camera);
    mic_->SetInUse(mic);
    bridges_->camera().StartCameraThread();
    bridges_->mic().StartMicThread();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!(camera_->OpenAttempts() > 0 && mic_->HandlesMade() > 0 &&
             bridges_->camera().IsInUse() == camera && bridges_->mic().IsInUse() == mic)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the BYOM devices did not open";
      std::this_thread::sleep_for(5ms);
    }
  }

  // As the main window connects: ConnectAsync, then the panel accepts.
  void ConnectPanel() {
    const size_t before = notifier_->Count(UWM_RECEIVER_CONNECTED);
    client_->ConnectAsync(peer_.address());
    ASSERT_TRUE(peer_.Accept(5s));
    for (int i = 0; i < 500 && notifier_->Count(UWM_RECEIVER_CONNECTED) == before; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(notifier_->Count(UWM_RECEIVER_CONNECTED), before);
    ASSERT_EQ(client_->connected_address().sin_port, peer_.address().sin_port);
    // The hello goes out before the connect post but may be read by the peer after it.
    if (!client_->user_name().empty()) {
      ASSERT_TRUE(peer_.WaitFor(MSG_HOST_HELLO, 5s));
    }
    acks_ = 0;
    peer_.ClearRecords();
  }

  // Everything the PC did before this returns has been done: a camera query sent after
  // is answered only once the messages before it were handled.
  void Settle() {
    ASSERT_TRUE(peer_.Send(MSG_CAMERA_QUERY, Be32(1)));
    ASSERT_TRUE(peer_.WaitForCount(MSG_CAMERA_QUERY_ACK, ++acks_, 5s)) << "no answer";
  }

  // Replies since the last ClearRecords, heartbeats and the settling answer left out.
  std::vector<test::PeerMessage> Replies() {
    std::vector<test::PeerMessage> out;
    for (auto& m : peer_.Messages()) {
      if (m.type != MSG_HEARTBEAT) out.push_back(m);
    }
    if (!out.empty() && out.back().type == MSG_CAMERA_QUERY_ACK) out.pop_back();
    return out;
  }

  std::vector<WindowMessage> PostsSince(size_t from) {
    auto all = notifier_->Messages();
    return std::vector<WindowMessage>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  void ExpectPosts(const std::vector<WindowMessage>& got, const std::vector<ExpectedPost>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].message, want[i].message);
      EXPECT_EQ(got[i].wParam, want[i].wParam);
      const intptr_t l = want[i].lParam == kClient ? reinterpret_cast<intptr_t>(client_.get()) : want[i].lParam;
      EXPECT_EQ(got[i].lParam, l);
      EXPECT_EQ(got[i].data, want[i].data);
    }
  }

  PanelPeer peer_;
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  NotifierSlot slot_;
  CastSession session_;
  test::RecordingPanelTarget target_;
  std::shared_ptr<test::FakeCameraDevice> camera_ = std::make_shared<test::FakeCameraDevice>();
  std::shared_ptr<test::FakeMicDevice> mic_ = std::make_shared<test::FakeMicDevice>();
  std::atomic<bool> byom_offered_{true};
  std::unique_ptr<ByomBridges> bridges_;
  std::atomic<TVClient*> link_{nullptr};
  std::unique_ptr<TVClient> client_;
  std::unique_ptr<PanelDispatcher> dispatcher_;
  size_t acks_ = 0;
  size_t frames_before_ = 0;
};

// --- Every panel message: posts, engine calls and replies --------------------------------

struct DispatchCase {
  const char* name;
  uint16_t type;
  Bytes payload;
  std::vector<ExpectedPost> posts;
  std::vector<std::string> calls;
  std::vector<ExpectedReply> replies;
  std::function<void()> setup = nullptr;
  std::function<void()> check = nullptr;
};

TEST_F(PanelDispatcherTest, EveryMessageTypeOverTheWire) {
  Start();
  ConnectPanel();
  EngineGlobals& e = Engine();
  auto level_is = [&](int v) { return [&e, v] { EXPECT_EQ(e.receiverSoftwareLevel.load(), v); }; };
  auto set_level = [&](int v) { return [&e, v] { e.receiverSoftwareLevel = v; }; };
  const Bytes pointer_mode_touch = {0, 0, 0, 0};
  const Bytes settings = Le32s({0, 1280, 720, 0, 15});
  const Bytes touch = Le32s({10, 20, 3, 1, 5});
  auto devices = [this](bool camera, bool mic) {
    return [this, camera, mic] { ByomDevicesInUse(camera, mic); };
  };
  auto byom_on = [&e] { e.buildSwitches.SetByomFeatures(true); };

  const std::vector<DispatchCase> cases = {
      {"receiver name", MSG_RECEIVER_NAME, Text("Panel"), {}, {}, {}},
      {"screen code", MSG_SCREEN_CODE, Text("AB12CD"), {{UWM_SCREEN_CODE_REQUIRED, 0, kClient}},
       {"storeCode 127.0.0.1 AB12CD"}, {}, nullptr,
       [this] { EXPECT_EQ(client_->casting_code(), u"AB12CD"); }},
      {"screen code cut at six", MSG_SCREEN_CODE, Text("XYZ7890Q"), {{UWM_SCREEN_CODE_REQUIRED, 0, kClient}},
       {"storeCode 127.0.0.1 XYZ789"}, {}},
      {"receiver version", MSG_RECEIVER_VERSION, Be32(3), {}, {}, {}, [this] { client_->SetPanelConnected(false); },
       [this] { EXPECT_TRUE(client_->panel_connected()); }},
      {"receiver version, short", MSG_RECEIVER_VERSION, {3}, {}, {}, {}, [this] { client_->SetPanelConnected(false); },
       [this] { EXPECT_FALSE(client_->panel_connected()); client_->SetPanelConnected(true); }},
      {"sender list", MSG_SENDER_LIST, Text(R"([{"client":5,"name":"Ann","isLock":true},{"NAME":"Bo"}])"), {}, {},
       {}, nullptr,
       [this] {
         const auto list = client_->sender_list();
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0].client_id, 5u);
         EXPECT_EQ(list[0].locked, 1);
         EXPECT_EQ(list[1].name, u"Bo");
         EXPECT_EQ(list[1].position, 2u);
       }},
      {"sender list, malformed", MSG_SENDER_LIST, Text(R"([{"client":5,)"), {}, {}, {}, nullptr,
       [this] { EXPECT_TRUE(client_->sender_list().empty()); }},
      {"reverse stop", MSG_REVERSE_STOP, {}, {{UWM_REVERSE_STOPPED}}, {"stopReverse"}, {}},
      {"refused by another device", MSG_REVERSE_REFUSED, Be32(1), {{UWM_REVERSE_BUTTON_RESET}}, {"tip 1"}, {}},
      {"refused: speaker only", MSG_REVERSE_REFUSED, Be32(0), {{UWM_REVERSE_BUTTON_RESET}}, {"tip 0"}, {}},
      {"refused, short", MSG_REVERSE_REFUSED, {0, 1}, {}, {}, {}},
      {"revoke keeps the viewer", MSG_REVERSE_CONTROL_STATE, Be32(1), {}, {},
       {{MSG_POINTER_MODE, pointer_mode_touch}}, [&e] { e.reverseControlState = REVERSE_CONTROL_ALLOWED; },
       [&e] { EXPECT_EQ(e.reverseControlState.load(), REVERSE_CONTROL_REVOKED); }},
      {"revoke with 0 stops", MSG_REVERSE_CONTROL_STATE, Be32(0), {{UWM_REVERSE_STOPPED}}, {"stopReverse"},
       {{MSG_POINTER_MODE, pointer_mode_touch}, {MSG_REVERSE_STOP}}},
      {"revoke, short", MSG_REVERSE_CONTROL_STATE, {0, 0, 0}, {}, {}, {},
       [&e] { e.reverseControlState = REVERSE_CONTROL_ALLOWED; },
       [&e] { EXPECT_EQ(e.reverseControlState.load(), REVERSE_CONTROL_ALLOWED); }},
      {"revoke with BYOM in use", MSG_REVERSE_CONTROL_STATE, Be32(1),
       {{UWM_BYOM_STATE, 1}, {UWM_BYOM_STATE, 1}}, {}, {{MSG_POINTER_MODE, pointer_mode_touch}},
       [&, byom_on, devices] {
         byom_on();
         devices(true, true)();
         ASSERT_TRUE(peer_.Send(MSG_REVERSE_CONTROL_ALLOWED));  // BYOM becomes active
         Settle();
       }},
      {"revoke, camera idle", MSG_REVERSE_CONTROL_STATE, Be32(1), {}, {},
       {{MSG_POINTER_MODE, pointer_mode_touch}}, [byom_on, devices] { byom_on(); devices(false, false)(); }},
      {"receiver locked", MSG_RECEIVER_LOCKED, {}, {{UWM_RECEIVER_LOCKED}}, {"firstFrame"}, {}},
      {"control allowed", MSG_REVERSE_CONTROL_ALLOWED, {}, {}, {"resendReverseRequest"}, {}, nullptr,
       [&] {
         EXPECT_EQ(e.reverseControlState.load(), REVERSE_CONTROL_ALLOWED);
         EXPECT_EQ(bridges_->ByomActive(), 0);
       }},
      {"control allowed with BYOM", MSG_REVERSE_CONTROL_ALLOWED, {}, {}, {"resendReverseRequest"},
       {{MSG_CAMERA_IN_USE}, {MSG_MIC_IN_USE}}, [byom_on, devices] { byom_on(); devices(true, true)(); },
       [&] { EXPECT_EQ(bridges_->ByomActive(), 1); }},
      {"snapshot on", MSG_SNAPSHOT_SWITCH, Be32(7), {}, {}, {}, nullptr, [this] { EXPECT_EQ(client_->snapshot, 1); }},
      {"speech on", MSG_SPEECH_SWITCH, Be32(1), {}, {}, {}, nullptr, [this] { EXPECT_EQ(client_->speech, 1); }},
      {"split on", MSG_SPLIT_SWITCH, Be32(1), {}, {}, {}, nullptr, [this] { EXPECT_EQ(client_->split, 1); }},
      {"split off", MSG_SPLIT_SWITCH, Be32(0), {}, {}, {}, nullptr, [this] { EXPECT_EQ(client_->split, 0); }},
      {"split, short", MSG_SPLIT_SWITCH, {}, {}, {}, {}, [this] { client_->split = 1; },
       [this] { EXPECT_EQ(client_->split, 1); }},
      {"screen size", MSG_RECEIVER_SCREEN_SIZE, Be32x2(1920, 1080), {{UWM_REVERSE_STARTED}},
       {"startReverse 1920 1080", "createReverseAudio"}, {}},
      {"screen size zero ends the projection", MSG_RECEIVER_SCREEN_SIZE, Be32x2(0, 1080),
       {{UWM_REVERSE_STOPPED}}, {"stopReverse"}, {}},
      {"screen size zero high", MSG_RECEIVER_SCREEN_SIZE, Be32x2(1920, 0), {{UWM_REVERSE_STOPPED}},
       {"stopReverse"}, {}},
      {"screen size negative", MSG_RECEIVER_SCREEN_SIZE, Be32x2(0xFFFFFFFF, 1080),
       {{UWM_REVERSE_STOPPED}}, {"stopReverse"}, {}},
      {"screen size absurd", MSG_RECEIVER_SCREEN_SIZE, Be32x2(1920, 100000), {}, {}, {}},
      {"screen size, short", MSG_RECEIVER_SCREEN_SIZE, Be32(1920), {}, {}, {}},
      {"screen size while casting", MSG_RECEIVER_SCREEN_SIZE, Be32x2(1920, 1080), {}, {}, {},
       [this] { session_.castState = CAST_ACTIVE; }, [this] { session_.castState = CAST_IDLE; }},
      {"reverse video", MSG_VIDEO_FRAME, Bytes(100, 0x61), {}, {"reverseVideo 100"}, {}},
      {"reverse audio", MSG_AUDIO_FRAME, Bytes(50, 0xFF), {}, {"reverseAudio 50"}, {}},
      {"reverse video, empty", MSG_VIDEO_FRAME, {}, {}, {}, {}},
      {"remote start", MSG_REMOTE_START, {}, {{UWM_REMOTE_START, 0, kClient}}, {}, {}},
      {"remote stop", MSG_REMOTE_STOP, {}, {{UWM_STOP_CASTING, 0, kClient}}, {}, {}},
      {"capture settings", MSG_CAPTURE_SETTINGS, settings, {{UWM_CAPTURE_SETTINGS, 0, 20, settings}},
       {"firstFrame"}, {}},
      {"capture settings, 12 bytes", MSG_CAPTURE_SETTINGS, Le32s({9, 800, 600}),
       {{UWM_CAPTURE_SETTINGS, 0, 20, Le32s({9, 800, 600, 0, 15})}}, {"firstFrame"}, {}},
      {"capture settings, bad rate", MSG_CAPTURE_SETTINGS, Le32s({0, 1280, 720, 0, -3}), {}, {"firstFrame"}, {},
       nullptr, [this] { EXPECT_EQ(client_->capture_settings()[16], 15); }},
      {"capture settings, absurd size", MSG_CAPTURE_SETTINGS, Le32s({0, 1 << 20, 720, 0, 0}), {}, {"firstFrame"},
       {}},
      {"capture settings, empty", MSG_CAPTURE_SETTINGS, {},
       {{UWM_CAPTURE_SETTINGS, 0, 20, Le32s({9, 800, 600, 0, 15})}}, {"firstFrame"}, {}},
      {"key", MSG_KEY, Le32s({0xEF5B}), {}, {"key 61275"}, {}},
      {"key, short", MSG_KEY, {0x5B, 0xEF}, {}, {}, {}},
      {"touch down", MSG_TOUCH_DOWN, touch, {}, {"touch 16392 10 20 3 1 5"}, {}},
      {"touch move", MSG_TOUCH_MOVE, touch, {}, {"touch 16393 10 20 3 1 5"}, {}},
      {"touch up", MSG_TOUCH_UP, touch, {}, {"touch 16394 10 20 3 1 5"}, {}},
      {"touch, short", MSG_TOUCH_DOWN, Bytes(19, 1), {}, {}, {}},
      {"camera query 1", MSG_CAMERA_QUERY, Be32(1), {}, {}, {{MSG_CAMERA_QUERY_ACK}}},
      {"camera query 0", MSG_CAMERA_QUERY, Be32(0), {}, {}, {}},
      {"camera query -1", MSG_CAMERA_QUERY, Be32(0xFFFFFFFF), {}, {}, {}},
      {"camera query, short", MSG_CAMERA_QUERY, {0, 0, 1}, {}, {}, {}},
      {"notice 7012", MSG_BYOM_NOTICE_7012, Be32(static_cast<uint32_t>(-3)),
       {{UWM_BYOM_TIP, static_cast<uintptr_t>(intptr_t{-3})}}, {}, {}},
      {"notice 7015", MSG_BYOM_NOTICE_7015, Be32(0), {{UWM_BYOM_TIP, 0}}, {}, {}},
      {"notice 7025", MSG_BYOM_NOTICE_7025, Be32(2), {{UWM_BYOM_TIP, 2}}, {}, {}},
      {"mic released", MSG_MIC_RELEASED, Be32(static_cast<uint32_t>(-6)),
       {{UWM_BYOM_TIP, static_cast<uintptr_t>(intptr_t{-6})}}, {}, {}},
      {"notice, short", MSG_BYOM_NOTICE_7012, {}, {}, {}, {}},
      {"camera recheck, in use", MSG_CAMERA_RECHECK, {}, {}, {}, {{MSG_CAMERA_IN_USE}}, devices(true, false)},
      {"camera recheck, idle", MSG_CAMERA_RECHECK, {}, {}, {}, {}, devices(false, true)},
      {"camera video", MSG_CAMERA_VIDEO, Bytes(30, 1), {}, {}, {}, devices(true, false),
       [this] { EXPECT_TRUE(bridges_->camera().HasPipeline()); }},
      {"camera released", MSG_CAMERA_RELEASED, Be32(static_cast<uint32_t>(-1)),
       {{UWM_BYOM_TIP, static_cast<uintptr_t>(intptr_t{-1})}}, {}, {},
       [this, devices] { devices(true, false)(); frames_before_ = camera_->FrameCount(); },
       [this] { EXPECT_GT(camera_->FrameCount(), frames_before_) << "a blank picture"; }},
      {"mic recheck, in use", MSG_MIC_RECHECK, {}, {}, {}, {{MSG_MIC_IN_USE}}, devices(false, true)},
      {"mic recheck, idle", MSG_MIC_RECHECK, {}, {}, {}, {}, devices(true, false)},
      {"mic audio", MSG_MIC_AUDIO, Bytes(40, 2), {}, {}, {}, devices(false, true),
       [this] { EXPECT_TRUE(bridges_->mic().HasDecoder()); }},
      {"mic audio, empty", MSG_MIC_AUDIO, {}, {}, {}, {}},
      {"camera video, empty", MSG_CAMERA_VIDEO, {}, {}, {}, {}},
      {"camera released, short", MSG_CAMERA_RELEASED, {1}, {}, {}, {}},
      {"level 2", MSG_RECEIVER_LEVEL, Be32(2), {}, {}, {}, nullptr, level_is(0)},
      {"level 6", MSG_RECEIVER_LEVEL, Be32(6), {}, {}, {}, nullptr, level_is(4)},
      {"level 5", MSG_RECEIVER_LEVEL, Be32(5), {}, {}, {}, nullptr, level_is(3)},
      {"level 7 ignored", MSG_RECEIVER_LEVEL, Be32(7), {}, {}, {}, set_level(1), level_is(1)},
      {"level 1 ignored", MSG_RECEIVER_LEVEL, Be32(1), {}, {}, {}, set_level(2), level_is(2)},
      {"level, short", MSG_RECEIVER_LEVEL, {0, 0, 2}, {}, {}, {}, set_level(2), level_is(2)},
      {"BYOM not offered", MSG_BYOM_ENABLE, {}, {}, {}, {}, [this] { byom_offered_ = false; },
       [&e] { EXPECT_EQ(e.buildSwitches.cameraFeature.load(), 0); EXPECT_EQ(e.buildSwitches.byomEnabled.load(), 0); }},
      {"BYOM enable", MSG_BYOM_ENABLE, {}, {}, {}, {}, nullptr,
       [&e, this] {
         EXPECT_EQ(e.buildSwitches.micFeature.load(), 1);
         EXPECT_EQ(e.buildSwitches.byomEnabled.load(), 1);
         EXPECT_TRUE(bridges_->camera().ThreadRuns());
         EXPECT_TRUE(bridges_->mic().ThreadRuns());
       }},
      {"BYOM enable again", MSG_BYOM_ENABLE, {}, {}, {}, {},
       [&e] { e.buildSwitches.byomEnabled = 1; },
       [&e] { EXPECT_EQ(e.buildSwitches.cameraFeature.load(), 1); }},
      {"ignored 6", 6, Be32(1), {}, {}, {}},
      {"ignored 8", 8, {}, {}, {}, {}},
      {"ignored 11", 11, Be32(1), {}, {}, {}},
      {"ignored 12", 12, Be32(1), {}, {}, {}},
      {"ignored 0x7013", 0x7013, {}, {}, {}, {}},
      {"ignored 0x2109", 0x2109, Bytes(64, 7), {}, {}, {}},
      {"ignored 0x210A", 0x210A, Bytes(64, 7), {}, {}, {}},
      {"ignored 0xFFFF", 0xFFFF, Bytes(8, 9), {}, {}, {}},
      {"event number from the panel", MSG_CONNECTED, {}, {}, {}, {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngine();
    bridges_->OnDisconnected();
    bridges_->camera().StopCameraPipeline();
    byom_offered_ = true;
    if (c.setup) c.setup();
    target_.Clear();
    const size_t posts_before = notifier_->Messages().size();
    peer_.ClearRecords();
    acks_ = 0;
    for (const auto& r : c.replies) acks_ += r.type == MSG_CAMERA_QUERY_ACK ? 1 : 0;
    ASSERT_TRUE(peer_.Send(c.type, c.payload));
    Settle();
    ExpectPosts(PostsSince(posts_before), c.posts);
    EXPECT_EQ(target_.Calls(), c.calls);
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), c.replies.size());
    for (size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].type, c.replies[i].type);
      EXPECT_EQ(replies[i].payload, c.replies[i].payload);
      EXPECT_FALSE(replies[i].udp);
    }
    if (c.check) c.check();
  }
  EXPECT_TRUE(client_->connected());
}

TEST(PanelDispatcherTips, RefusalReasonPicksTheTip) {
  EXPECT_STREQ(RefusalTipStringId(0), "STRID_ONLY_SPEAKER");
  EXPECT_STREQ(RefusalTipStringId(1), "STRID_EXIST_DEVICE_REVERSE_PROJECTION");
  EXPECT_STREQ(RefusalTipStringId(0xFFFFFFFF), "STRID_EXIST_DEVICE_REVERSE_PROJECTION");
}

// --- The hello and the video format ---------------------------------------------------

std::string Field(const Bytes& b, size_t offset, size_t size) {
  std::string s(reinterpret_cast<const char*>(b.data() + offset), size);
  return s.substr(0, s.find('\0'));
}

TEST_F(PanelDispatcherTest, HelloOnConnectFieldByField) {
  Start(target_.Hooks(), u"\u00C5sa " + std::u16string(117, u'n'));
  ASSERT_TRUE(client_->Connect(peer_.address()));
  ASSERT_TRUE(peer_.Accept(5s));
  const auto hello = peer_.WaitFor(MSG_HOST_HELLO, 5s);
  ASSERT_TRUE(hello);
  EXPECT_FALSE(hello->udp);
  const Bytes& p = hello->payload;
  ASSERT_EQ(p.size(), 176u);
  EXPECT_EQ(wire::ReadLe32(p.data()), 176u);
  EXPECT_EQ(wire::ReadLe32(p.data() + 4), 1u);
  EXPECT_EQ(Field(p, 8, 32), "6.1.0.0");
  EXPECT_EQ(Field(p, 40, 64), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(wire::ReadLe32(p.data() + 104), 0x0100DA00u);
  EXPECT_EQ(wire::ReadLe32(p.data() + 108), 0u);
  // 118 units kept; the hello carries the first 63 bytes: "Å" is two.
  EXPECT_EQ(client_->user_name().size(), 118u);
  EXPECT_EQ(Field(p, 112, 64), "\xC3\x85sa " + std::string(58, 'n'));
  EXPECT_EQ(p[175], 0);
  ASSERT_TRUE(notifier_->WaitFor(UWM_RECEIVER_CONNECTED, 5s).message);
  EXPECT_TRUE(client_->panel_connected());
  EXPECT_TRUE(client_->holds_buffers());
}

TEST_F(PanelDispatcherTest, EmptyUserNameSendsNoHelloButConnects) {
  Start(target_.Hooks(), u"");
  ASSERT_TRUE(client_->Connect(peer_.address()));
  ASSERT_TRUE(peer_.Accept(5s));
  const WindowMessage m = notifier_->WaitFor(UWM_RECEIVER_CONNECTED, 5s);
  EXPECT_EQ(m.lParam, reinterpret_cast<intptr_t>(client_.get()));
  EXPECT_TRUE(client_->panel_connected());
  EXPECT_TRUE(client_->holds_buffers());
  peer_.Send(test::PeerSend{MSG_HEARTBEAT, test::HeartbeatReplyPayload(true)});
  Settle();
  EXPECT_EQ(peer_.Count(MSG_HOST_HELLO), 0u);
}

TEST_F(PanelDispatcherTest, HeartbeatAskingForHelloResendsIt) {
  Start();
  ConnectPanel();
  ASSERT_TRUE(peer_.Send(MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)));
  Settle();
  EXPECT_EQ(peer_.Count(MSG_HOST_HELLO), 0u);
  ASSERT_TRUE(peer_.Send(MSG_HEARTBEAT, test::HeartbeatReplyPayload(true)));
  const auto again = peer_.WaitFor(MSG_HOST_HELLO, 5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->payload.size(), 176u);
}

// The panel may ask for "other" messages by UDP; the hello and the format follow that,
// and only that class.
TEST_F(PanelDispatcherTest, HelloAndFormatFollowTheOtherClassToUdp) {
  Start();
  ConnectPanel();
  peer_.Send(MSG_UDP_SETUP, test::UdpSetupPayload(peer_.udp_port(), 1400, UDP_VIDEO, 0));
  peer_.Send(MSG_HEARTBEAT, test::HeartbeatReplyPayload(true));
  auto hello = peer_.WaitFor(MSG_HOST_HELLO, 5s);
  ASSERT_TRUE(hello);
  EXPECT_FALSE(hello->udp);
  peer_.Send(MSG_UDP_SETUP, test::UdpSetupPayload(peer_.udp_port(), 1400, UDP_OTHER, 0));
  Settle();  // the answer itself may go by UDP now
  peer_.ClearRecords();
  peer_.Send(MSG_HEARTBEAT, test::HeartbeatReplyPayload(true));
  hello = peer_.WaitFor(MSG_HOST_HELLO, 5s);
  ASSERT_TRUE(hello);
  EXPECT_TRUE(hello->udp);
  const auto record = BuildVideoFormat(640, 480);  // as the cast announces its pictures
  EXPECT_GT(client_->Send(MSG_VIDEO_FORMAT, record.data(), static_cast<int32_t>(record.size())), 0);
  const auto format = peer_.WaitFor(MSG_VIDEO_FORMAT, 5s);
  ASSERT_TRUE(format);
  EXPECT_TRUE(format->udp);
}

// --- Capture settings by value ------------------------------------------------------------

TEST_F(PanelDispatcherTest, CaptureSettingsArePostedByValue) {
  Start();
  ConnectPanel();
  peer_.Send(MSG_CAPTURE_SETTINGS, Le32s({0, 1280, 720, 0, 10}));
  peer_.Send(MSG_CAPTURE_SETTINGS, Le32s({0, 1600, 900}));
  Settle();
  std::vector<Bytes> posted;
  for (const auto& m : notifier_->Messages()) {
    if (m.message == UWM_CAPTURE_SETTINGS) {
      EXPECT_EQ(m.lParam, 20);
      posted.push_back(m.data);
    }
  }
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], Le32s({0, 1280, 720, 0, 10}));
  EXPECT_EQ(posted[1], Le32s({0, 1600, 900, 0, 10}));
}

// --- Connection life ----------------------------------------------------------------------

TEST_F(PanelDispatcherTest, RepeatedConnectKeepsTheVideoBuffer) {
  Start();
  ConnectPanel();
  peer_.Send(MSG_VIDEO_FRAME, Bytes(64, 1));
  Settle();
  const uint8_t* first = target_.lastReverseVideo;
  ASSERT_NE(first, nullptr);
  // A second connect event without a disconnect in between, as the receive thread would raise.
  dispatcher_->OnReceive(LinkMessage{true, MSG_CONNECTED, nullptr, 0, 0});
  peer_.Send(test::PeerSend{MSG_VIDEO_FRAME, Bytes(20000, 2), {}, 16384});
  Settle();
  EXPECT_EQ(target_.lastReverseVideo.load(), first);
  EXPECT_EQ(target_.Calls().back(), "reverseVideo 20000");
  EXPECT_EQ(peer_.Count(MSG_HOST_HELLO), 1u);
}

TEST_F(PanelDispatcherTest, DisconnectClearsByomAndReconnectStartsNoSecondThreads) {
  Start();
  ConnectPanel();
  peer_.Send(MSG_BYOM_ENABLE);
  peer_.Send(MSG_REVERSE_CONTROL_ALLOWED);
  Settle();
  EXPECT_EQ(Engine().buildSwitches.cameraFeature.load(), 1);
  EXPECT_EQ(bridges_->ByomActive(), 1);
  EXPECT_EQ(Engine().reverseControlState.load(), REVERSE_CONTROL_ALLOWED);
  ByomDevicesInUse(false, false);  // the threads the enable started have their devices

  peer_.CloseConnection();
  const WindowMessage gone = notifier_->WaitFor(UWM_RECEIVER_DISCONNECTED, 5s);
  ASSERT_EQ(gone.message, UWM_RECEIVER_DISCONNECTED);
  EXPECT_EQ(gone.lParam, reinterpret_cast<intptr_t>(client_.get()));
  EXPECT_EQ(Engine().buildSwitches.cameraFeature.load(), 0);
  EXPECT_EQ(Engine().buildSwitches.micFeature.load(), 0);
  EXPECT_EQ(bridges_->ByomActive(), 0);
  EXPECT_EQ(Engine().reverseControlState.load(), REVERSE_CONTROL_REVOKED);
  EXPECT_FALSE(client_->panel_connected());
  EXPECT_FALSE(client_->holds_buffers());

  ConnectPanel();
  peer_.Send(MSG_BYOM_ENABLE);
  Settle();
  EXPECT_EQ(Engine().reverseControlState.load(), REVERSE_CONTROL_REVOKED);
  EXPECT_EQ(Engine().buildSwitches.cameraFeature.load(), 1);
  EXPECT_EQ(camera_->HandlesMade(), 1);
  EXPECT_EQ(mic_->HandlesMade(), 1);
}

TEST_F(PanelDispatcherTest, ConnectAsyncReportsFailureAndRemembersSuccess) {
  Start();
  uint16_t dead_port = 0;
  {
    net::TcpListener probe;
    ASSERT_TRUE(probe.Listen(sockaddr_in{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}}, 1));
    dead_port = probe.port();
  }
  sockaddr_in dead{};
  dead.sin_family = AF_INET;
  dead.sin_port = htons(dead_port);
  dead.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  client_->ConnectAsync(dead);
  const WindowMessage failed = notifier_->WaitFor(UWM_CONNECT_FAILED, 10s);
  EXPECT_EQ(failed.message, UWM_CONNECT_FAILED);
  EXPECT_EQ(failed.wParam, 0u);
  EXPECT_EQ(failed.lParam, 0);

  client_->ConnectAsync(peer_.address());
  ASSERT_TRUE(peer_.Accept(5s));
  ASSERT_TRUE(notifier_->WaitFor(UWM_RECEIVER_CONNECTED, 5s).message);
  EXPECT_EQ(client_->connected_address().sin_port, peer_.address().sin_port);
  EXPECT_EQ(client_->target_address().sin_port, peer_.address().sin_port);
}

TEST_F(PanelDispatcherTest, ScreenCodeReachesOnlyTheConnectedPanelsEntry) {
  PanelDispatchTarget hooks = target_.Hooks();
  hooks.storeDeviceCode = nullptr;  // the process-wide registry
  Start(std::move(hooks));
  DiscoveredDevice here, other;
  here.lastSeen = other.lastSeen = MonotonicMillis();
  here.address = peer_.address();
  other.address = peer_.address();
  other.address.sin_addr.s_addr = htonl(0x7F000002);
  DeviceRegistry::Instance().UpdateDiscoveredDevice(&here);
  DeviceRegistry::Instance().UpdateDiscoveredDevice(&other);
  ConnectPanel();
  peer_.Send(MSG_SCREEN_CODE, Text("Q1W2E3"));
  Settle();
  DiscoveredDevice got;
  ASSERT_TRUE(DeviceRegistry::Instance().GetDiscoveredDevice(here.address, got));
  EXPECT_EQ(got.code, u"Q1W2E3");
  ASSERT_TRUE(DeviceRegistry::Instance().GetDiscoveredDevice(other.address, got));
  EXPECT_EQ(got.code, u"");
}

// --- Touch and keys reach the injector ------------------------------------------------------

TEST_F(PanelDispatcherTest, TouchesReachTheInjectorThroughTheLongPressFilter) {
  auto* keys = new test::RecordingMouseKeyInput;
  test::FixedGeometry geometry;
  geometry.geometry = InjectionGeometry{1920, 1080, 1920, 1080, 0, 0, 0, 0, 1920, 1080};
  test::FakeTickClock clock;
  InputInjector injector(nullptr, std::unique_ptr<MouseKeyInput>(keys), &geometry, &clock);
  PanelDispatchTarget hooks;
  AttachInputInjector(hooks, injector);
  Start(std::move(hooks));
  ConnectPanel();
  session_.castState = CAST_ACTIVE;
  session_.touchInjected = 0;

  auto send = [&](uint16_t type, int x, int y, int contact, uint32_t advance) {
    clock.Advance(advance);
    keys->calls.clear();
    peer_.Send(type, Le32s({x, y, 0, contact, 0}));
    Settle();
    return keys->calls;
  };
  using Calls = std::vector<std::string>;
  EXPECT_EQ(send(MSG_TOUCH_DOWN, 100, 100, 0, 0), Calls({"move 100 100", "button 1 down"}));
  EXPECT_EQ(session_.touchInjected.load(), 1);
  EXPECT_EQ(send(MSG_TOUCH_MOVE, 102, 101, 0, 500), Calls());
  EXPECT_EQ(send(MSG_TOUCH_MOVE, 102, 101, 0, 600), Calls({"button 3 down", "button 3 up"}));
  EXPECT_EQ(send(MSG_TOUCH_MOVE, 101, 100, 0, 400), Calls());
  EXPECT_EQ(send(MSG_TOUCH_MOVE, 101, 100, 0, 1000), Calls());
  EXPECT_EQ(send(MSG_TOUCH_MOVE, 110, 100, 0, 100).size(), 1u);  // delivered, re-armed
  EXPECT_EQ(send(MSG_TOUCH_MOVE, 110, 100, 0, 1100), Calls({"button 3 down", "button 3 up"}));
  EXPECT_EQ(send(MSG_TOUCH_UP, 110, 100, 10, 0), Calls());  // contact 10
  Engine().shareType = SHARE_WINDOW;
  EXPECT_EQ(send(MSG_TOUCH_UP, 110, 100, 0, 0), Calls());
  Engine().shareType = SHARE_MIRROR;
  EXPECT_EQ(send(MSG_TOUCH_UP, 110, 100, 0, 0), Calls({"button 1 up"}));

  keys->calls.clear();
  peer_.Send(MSG_KEY, Le32s({0xEF5E}));
  Settle();
  EXPECT_EQ(keys->calls, Calls({"key Escape down", "key Escape up"}));
  session_.castState = CAST_IDLE;
  dispatcher_.reset();  // before the injector goes
}

// --- The real reverse projection behind the hooks ----------------------------------------------

TEST_F(PanelDispatcherTest, ReverseProjectionWiredThroughTheDispatcher) {
  std::atomic<TVClient*> link{nullptr};
  ReversePipeline::Hooks rh;
  rh.send = [&link](uint16_t type, const uint8_t* d, size_t n) {
    TVClient* c = link;
    return c != nullptr ? c->Send(type, d, static_cast<int32_t>(n)) : -1;
  };
  rh.makeSink = [](int w, int h) { return std::make_unique<test::RecordingImageDisplay>(w, h); };
  rh.castState = &session_.castState;
  ReversePipeline pipeline(rh);
  auto pcm_log = std::make_shared<test::RecordingPcmOut::Log>();
  ReverseAudio audio([pcm_log] { return std::make_unique<test::RecordingPcmOut>(pcm_log); });
  PanelDispatchTarget hooks;
  AttachReverseProjection(hooks, pipeline, audio);
  Start(std::move(hooks));
  link = client_.get();
  ConnectPanel();

  peer_.Send(MSG_RECEIVER_SCREEN_SIZE, Be32x2(1280, 800));
  Settle();
  const auto request = peer_.WaitFor(MSG_REVERSE_REQUEST, 5s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->payload, Be32x2(1280, 800));
  EXPECT_TRUE(pipeline.Active());
  EXPECT_TRUE(audio.HasPlayer());
  EXPECT_EQ(session_.castState.load(), CAST_REVERSE);
  EXPECT_EQ(notifier_->Count(UWM_REVERSE_STARTED), 1u);

  peer_.Send(MSG_REVERSE_CONTROL_ALLOWED);
  ASSERT_TRUE(peer_.WaitFor(MSG_REVERSE_REQUEST, 5s, 1));
  peer_.Send(MSG_REVERSE_CONTROL_STATE, Be32(1));
  Settle();
  EXPECT_TRUE(pipeline.Active());  // revoked control keeps the picture
  peer_.Send(MSG_REVERSE_CONTROL_STATE, Be32(0));
  ASSERT_TRUE(peer_.WaitFor(MSG_REVERSE_STOP, 5s));
  EXPECT_FALSE(pipeline.Active());
  EXPECT_FALSE(audio.HasPlayer());
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  EXPECT_EQ(notifier_->Count(UWM_REVERSE_STOPPED), 1u);

  // The panel's screen gone (width 0): the running viewer and its sound end, unasked.
  peer_.Send(MSG_RECEIVER_SCREEN_SIZE, Be32x2(1280, 800));
  ASSERT_TRUE(peer_.WaitFor(MSG_REVERSE_REQUEST, 5s, 2));
  ASSERT_TRUE(pipeline.Active());
  peer_.ClearRecords();
  acks_ = 0;
  peer_.Send(MSG_RECEIVER_SCREEN_SIZE, Be32x2(0, 800));
  Settle();
  EXPECT_FALSE(pipeline.Active());
  EXPECT_FALSE(audio.HasPlayer());
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  EXPECT_EQ(peer_.Count(MSG_REVERSE_REQUEST), 0u);
  EXPECT_EQ(notifier_->Count(UWM_REVERSE_STOPPED), 2u);
  dispatcher_.reset();  // before the pipeline goes
  client_.reset();
}

// --- The real BYOM bridges behind the hooks ---------------------------------------------------

TEST_F(PanelDispatcherTest, ByomBridgesWiredThroughTheDispatcher) {
  std::atomic<TVClient*> link{nullptr};
  ByomHooks bh;
  bh.send = [&link](uint16_t type, const uint8_t* d, size_t n) {
    TVClient* c = link;
    return c != nullptr ? c->Send(type, d, static_cast<int32_t>(n)) : -1;
  };
  bh.mainWindow = &slot_;
  bh.panelConnected = [&link] { TVClient* c = link; return c != nullptr && c->panel_connected(); };
  bh.makeCamera = nullptr;  // devices that never open: the threads give up at once
  bh.makeMic = nullptr;
  bh.openTries = 1;
  bh.openRetryDelay = 1ms;
  bh.pollInterval = 10ms;
  bh.is64BitSystem = [] { return true; };
  ByomBridges bridges(bh);
  PanelDispatchTarget hooks;
  AttachByomBridges(hooks, bridges);
  Start(std::move(hooks));
  link = client_.get();
  ConnectPanel();

  peer_.Send(MSG_BYOM_ENABLE);
  peer_.Send(MSG_BYOM_NOTICE_7015, Be32(static_cast<uint32_t>(-2)));
  peer_.Send(MSG_REVERSE_CONTROL_ALLOWED);
  Settle();  // the bridges answer the camera query
  EXPECT_EQ(Engine().buildSwitches.cameraFeature.load(), 1);
  EXPECT_EQ(Engine().buildSwitches.byomEnabled.load(), 1);
  EXPECT_EQ(bridges.ByomActive(), 1);
  EXPECT_EQ(notifier_->WaitFor(UWM_BYOM_TIP, 0s).wParam, static_cast<uintptr_t>(intptr_t{-2}));

  peer_.CloseConnection();
  ASSERT_EQ(notifier_->WaitFor(UWM_RECEIVER_DISCONNECTED, 5s).message, UWM_RECEIVER_DISCONNECTED);
  EXPECT_EQ(Engine().buildSwitches.cameraFeature.load(), 0);
  EXPECT_EQ(Engine().buildSwitches.micFeature.load(), 0);
  EXPECT_EQ(bridges.ByomActive(), 0);
  dispatcher_.reset();  // before the bridges go
  bridges.Shutdown();   // their threads send through the client
  client_.reset();
}

// --- Hostile payloads ------------------------------------------------------------------------

TEST(PanelDispatcherHostile, RandomPayloadsOfEveryType) {
  ResetEngine();
  CastSession session;
  auto notifier = std::make_shared<test::RecordingNotifier>();
  NotifierSlot slot;
  slot.Set(notifier);
  test::RecordingPanelTarget target;
  auto camera = std::make_shared<test::FakeCameraDevice>();
  auto mic = std::make_shared<test::FakeMicDevice>();
  camera->SetInUse(true);
  mic->SetInUse(true);
  ByomHooks bh;
  bh.mainWindow = &slot;
  bh.panelConnected = [] { return false; };
  bh.makeCamera = [camera] { return camera->MakeCamera(); };
  bh.makeMic = [mic] { return mic->MakeMic(); };
  bh.openRetryDelay = 1ms;
  bh.pollInterval = 10ms;
  bh.is64BitSystem = [] { return true; };
  ByomBridges bridges(bh);
  TVClient::Config config;
  config.user_name = u"x";
  TVClient client(config);
  PanelDispatchTarget hooks = target.Hooks();
  AttachByomBridges(hooks, bridges);
  PanelDispatcher dispatcher(client, slot, std::move(hooks), PanelDispatcher::Options{0ms});
  const uint16_t types[] = {3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 17, 0x1005, 0x1006, 0x1007, 0x1008,
                            0x1009, 0x2001, 0x2002, 0x2003, 0x2008, 0x2009, 0x200E, 0x4001, 0x4008,
                            0x4009, 0x400A, 0x7011, 0x7012, 0x7014, 0x7015, 0x7016, 0x7017, 0x7024,
                            0x7025, 0x7026, 0x7027, 0x9000, 0x9002, 0x2109, 0x210A, 0xFFFF};
  std::mt19937 rng(4);
  for (int round = 0; round < 60; ++round) {
    for (uint16_t type : types) {
      const size_t size = rng() % 48;
      // Exactly-sized heap copies, so a read past the end is caught.
      std::vector<uint8_t> data(size);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      const uint8_t* p = data.empty() ? nullptr : data.data();
      dispatcher.OnReceive(LinkMessage{false, type, p, 0, static_cast<int32_t>(size)});
      // A negative length (never from the link) reads as empty.
      dispatcher.OnReceive(LinkMessage{false, type, p, 0, -1});
    }
  }
  const int level = Engine().receiverSoftwareLevel;
  EXPECT_GE(level, 0);
  EXPECT_LE(level, 4);
  ResetEngine();
}

// --- Tear-down while another thread sends -----------------------------------------------------

TEST(PanelDispatcherRace, DisconnectWhileSending) {
  ResetEngine();
  CastSession session;
  auto notifier = std::make_shared<test::RecordingNotifier>();
  NotifierSlot slot;
  slot.Set(notifier);
  PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  TVClient::Config config;
  config.user_name = u"racer";
  TVClient client(config);
  test::RecordingPanelTarget target;
  PanelDispatcher dispatcher(client, slot, target.Hooks());

  std::atomic<bool> stop{false};
  std::thread sender([&] {
    Bytes frame(70000, 0x41);  // the sender's own buffer, several fragments
    while (!stop) {
      const auto format = BuildVideoFormat(1280, 720);
      client.Send(MSG_VIDEO_FORMAT, format.data(), static_cast<int32_t>(format.size()));
      client.Send(MSG_VIDEO_FRAME, frame.data(), static_cast<int32_t>(frame.size()));
      client.Send(MSG_AUDIO_FRAME, frame.data(), 300);
    }
  });
  constexpr int kRounds = 4;
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_TRUE(client.Connect(peer.address()));
    ASSERT_TRUE(peer.Accept(5s));
    for (int i = 0; i < 20; ++i) {
      peer.Send(test::PeerSend{MSG_VIDEO_FRAME, Bytes(40000, static_cast<uint8_t>(i)), {}, 16384});
      peer.Send(MSG_AUDIO_FRAME, Bytes(500, 3));
    }
    peer.CloseConnection();
    for (int i = 0; i < 1000 && notifier->Count(UWM_RECEIVER_DISCONNECTED) < static_cast<size_t>(round); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(notifier->Count(UWM_RECEIVER_DISCONNECTED), static_cast<size_t>(round));
    EXPECT_FALSE(client.holds_buffers());
  }
  stop = true;
  sender.join();
  client.Close(true);
  peer.Stop();
}

}  // namespace
}  // namespace tolvane
