#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/panel_dispatch_wiring.h"
#include "engine/base/engine_states.h"
#include "engine/cast/cast_session.h"
#include "engine/panel/panel_dispatcher.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "link/tv_client.h"
#include "tests/peers/hostile_records.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/recording_notifier.h"

// A panel that turns hostile mid-cast: the program, wired as it runs (panel client,
// dispatcher, cast session), gets every malformed record while it casts to the scripted
// panel. It must not crash (the sanitizers watch), must either keep casting or drop the
// link, and must cast again after a reconnect; no thread or descriptor is left behind.
namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::HostileRecord;
using test::PanelPeer;

size_t EntryCount(const char* folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return n;
}

class HostilePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine().currentPreset = 0;
    ASSERT_TRUE(peer_.Listen());
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    std::vector<uint8_t> settings;
    for (uint32_t v : {0u, 640u, 360u, 0u, 0u}) wire::AppendLe32(settings, v);
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, settings});
    session_.SetCastHooks({});
    session_.mainWindow.Set(notifier_);
    session_.SetCaptureSize(640, 360);
    session_.screenRecorder->SetRepeatMs(1);  // a still screen, yet pictures at the frame rate
    TVClient::Config config;
    config.user_name = u"caster";
    client_ = std::make_shared<TVClient>(config);
    PanelDispatchTarget target;
    AttachCastSession(target, session_);
    dispatcher_ = std::make_unique<PanelDispatcher>(*client_, session_.mainWindow, target);
    session_.SetPanelClient(client_);
  }

  void TearDown() override {
    session_.StopCasting(0);
    session_.SetPanelClient(nullptr);
    dispatcher_.reset();  // closes the link and waits for its threads
    peer_.Stop();
  }

  // As the user does from the window: connect, then share.
  void ConnectAndCast() {
    ASSERT_TRUE(client_->Connect(peer_.address()));
    ASSERT_TRUE(peer_.Accept(5s));
    session_.StartCasting(0);
    ASSERT_TRUE(Casting()) << "no picture after connecting";
  }

  void StopAndClose() {
    session_.StopCasting(0);
    client_->Close(true);
  }

  // Two more pictures reach the panel.
  bool Casting() {
    const size_t have = peer_.Count(MSG_VIDEO_FRAME);
    return peer_.WaitForCount(MSG_VIDEO_FRAME, have + 2, 10s);
  }

  // After a hostile record: true when the PC kept casting, false when it dropped the
  // link cleanly; a test failure when it did neither.
  bool KeptCasting(const HostileRecord& record) {
    const size_t have = peer_.Count(MSG_VIDEO_FRAME);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (peer_.WaitForPcClose(50ms)) return false;
      if (peer_.WaitForCount(MSG_VIDEO_FRAME, have + 2, 50ms)) return true;
    }
    ADD_FAILURE() << record.name << ": neither casting nor closed";
    return false;
  }

  void Survive(const HostileRecord& record) {
    SCOPED_TRACE(record.name);
    ASSERT_TRUE(peer_.SendRaw(record.bytes) || record.must_close);
    const bool casting = KeptCasting(record);
    if (record.must_close) {
      EXPECT_FALSE(casting) << "the link stays up";
    }
    if (casting && !record.breaks_framing) return;
    // A fresh link, as the user reconnects from the window.
    if (casting) peer_.CloseConnection();
    StopAndClose();
    peer_.ClearRecords();
    ConnectAndCast();
  }

  PanelPeer peer_;
  CastSession session_;
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  std::shared_ptr<TVClient> client_;
  std::unique_ptr<PanelDispatcher> dispatcher_;
};

TEST_F(HostilePanelTest, MalformedRecordsMidCastNeitherCrashNorBlockAReconnect) {
  ConnectAndCast();
  const size_t threads = EntryCount("/proc/self/task");
  const size_t descriptors = EntryCount("/proc/self/fd");
  std::vector<HostileRecord> records = test::HostileRecords();
  for (const char* folder : {"/fuzz/corpus/packet_stream", "/fuzz/regressions/packet_stream"}) {
    auto kept = test::HostileRecordsFromFiles(std::string(TOLVANE_SOURCE_DIR) + folder);
    records.insert(records.end(), kept.begin(), kept.end());
  }
  ASSERT_GT(records.size(), 100u);
  for (const HostileRecord& record : records) {
    Survive(record);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(client_->connected());
  EXPECT_TRUE(Casting());
  StopAndClose();
  EXPECT_LE(EntryCount("/proc/self/task"), threads) << "a thread is left";
  EXPECT_LE(EntryCount("/proc/self/fd"), descriptors) << "a descriptor is left";
}

}  // namespace
}  // namespace tolvane
