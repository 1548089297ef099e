// The reverse projection fed over a real panel link: the scripted panel peer sends its screen
// size, H.264 made by libx264 and AAC made by FAAC; a small router stands in for the panel
// message dispatcher and calls the pipeline the way it will.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "engine/base/engine_states.h"
#include "engine/reverse/reverse_audio.h"
#include "engine/reverse/reverse_pipeline.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/faac_stream.h"
#include "tests/support/recording_image_display.h"
#include "tests/support/recording_pcm_out.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::PanelPeer;
using test::RecordingImageDisplay;

// Connects a real TcpClient to a scripted PanelPeer. Route dispatches every incoming message to
// the pipeline and the audio player. The pipeline's requests go back out over the same link, sinks
// are recorded, and the sound goes into a RecordingPcmOut log.
class ReverseProjectionLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ReversePipeline::Hooks hooks;
    hooks.send = [this](uint16_t type, const uint8_t* d, size_t n) {
      // Sends through the live link, so the peer itself receives MSG_REVERSE_REQUEST.
      return client_->Send(type, d, static_cast<int32_t>(n));
    };
    hooks.makeSink = [this](int w, int h) {
      auto s = std::make_unique<RecordingImageDisplay>(w, h);
      // The pipeline owns the sink. The raw pointer is atomic because the sink is made on the path
      // that Route runs, and read by the test thread.
      sink_ = s.get();
      ++sinksMade_;
      return s;
    };
    // With a 1920x1080 primary screen, the tests expect a 1280x720 panel to be shown at 1440x810
    // and a 1080x1920 one at 556x990.
    hooks.primaryScreen = [] { return PictureSize{1920, 1080}; };
    hooks.castState = &castState_;
    pipeline_ = std::make_unique<ReversePipeline>(hooks);
    audio_ = std::make_unique<ReverseAudio>(
        [this] { return std::make_unique<test::RecordingPcmOut>(pcmLog_); });

    TcpClient::Options o;
    o.receive_timeout_ms = 100;
    o.max_failed_receives = 100;
    o.heartbeat_period_ms = 100;
    client_ = std::make_unique<TcpClient>(
        [this](TcpClient& c, const LinkMessage& m) { Route(c, m); }, o);
    // The client receives payloads into these fixture-owned buffers: 2 MiB for video and 16 KiB
    // for audio.
    client_->SetVideoBuffer(video_.data(), video_.size());
    client_->SetAudioBuffer(audio_buffer_.data(), audio_buffer_.size());
    ASSERT_TRUE(peer_.Listen());
    ASSERT_TRUE(client_->Connect(peer_.address()));
    ASSERT_TRUE(peer_.Accept(5s));
  }
  void TearDown() override {
    // The link closes first, then the pipeline stops, then the player.
    client_->Close(true);
    pipeline_->StopReverseProjection();
    audio_->StopAudioPlayback();
  }

  void Route(TcpClient& c, const LinkMessage& m) {
    // Events carry no payload. Only a disconnect is acted on: it stops video and sound and closes
    // the client.
    if (m.event) {
      if (m.type == MSG_DISCONNECTED) {
        pipeline_->StopReverseProjection();
        audio_->StopAudioPlayback();
        c.Close(false);
      }
      return;
    }
    // A null payload gives a zero-length reader, so the reads below fail through ok() instead of
    // touching null.
    wire::Reader r(m.data, m.data ? static_cast<size_t>(m.length) : 0);
    switch (m.type) {
      case MSG_RECEIVER_SCREEN_SIZE: {
        const uint32_t w = r.Be32();
        const uint32_t h = r.Be32();
        // A size message shorter than two big-endian 32-bit values is ignored.
        if (!r.ok()) return;
        // The pipeline starts before the player is made; the start's result is not checked here.
        pipeline_->StartReverseProjection(static_cast<int>(w), static_cast<int>(h));
        audio_->CreatePlayer();
        break;
      }
      case MSG_VIDEO_FRAME:
        pipeline_->PushReverseVideo(m.data, m.length);
        break;
      case MSG_AUDIO_FRAME:
        audio_->PlayReverseAudio(m.data, m.length);
        break;
      case MSG_REVERSE_CONTROL_STATE:
        // A first value of 0 is a revoke and falls through to the stop. A nonzero value or a short
        // payload is ignored.
        if (r.Be32() != 0 || !r.ok()) return;
        [[fallthrough]];
      case MSG_REVERSE_STOP:
        pipeline_->StopReverseProjection();
        audio_->StopAudioPlayback();
        break;
      case MSG_REVERSE_CONTROL_ALLOWED:
        // The resent request is the peer's second MSG_REVERSE_REQUEST.
        pipeline_->ResendReverseRequest();
        break;
      default:
        break;
    }
  }

  // Width, then height, big-endian: (1280, 720) gives 00 00 05 00 00 00 02 D0.
  static std::vector<uint8_t> Be32Pair(uint32_t a, uint32_t b) {
    std::vector<uint8_t> v;
    wire::AppendBe32(v, a);
    wire::AppendBe32(v, b);
    return v;
  }

  bool WaitForCastState(int state) {
    // Polls up to 500 times, 10 ms apart, which is about 5 s.
    for (int i = 0; i < 500 && castState_.load() != state; ++i) std::this_thread::sleep_for(10ms);
    return castState_.load() == state;
  }

  // Starts the projection from the panel's side and checks the PC asks for the stream.
  void StartFromPanel(uint32_t w, uint32_t h, size_t nth) {
    // nth picks which request the peer waits for: 0 for the first start on this link, 1 for the
    // second.
    ASSERT_TRUE(peer_.Send(MSG_RECEIVER_SCREEN_SIZE, Be32Pair(w, h)));
    const auto request = peer_.WaitFor(MSG_REVERSE_REQUEST, 5s, nth);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload, Be32Pair(w, h));
    ASSERT_TRUE(WaitForCastState(CAST_REVERSE));
  }

  PanelPeer peer_;
  std::unique_ptr<TcpClient> client_;
  std::unique_ptr<ReversePipeline> pipeline_;
  std::unique_ptr<ReverseAudio> audio_;
  std::shared_ptr<test::RecordingPcmOut::Log> pcmLog_ = std::make_shared<test::RecordingPcmOut::Log>();
  std::atomic<RecordingImageDisplay*> sink_{nullptr};
  std::atomic<int> sinksMade_{0};
  std::atomic<int> castState_{CAST_IDLE};
  std::vector<uint8_t> video_ = std::vector<uint8_t>(2 * 1024 * 1024);
  std::vector<uint8_t> audio_buffer_ = std::vector<uint8_t>(16384);
};

TEST_F(ReverseProjectionLinkTest, PanelScreenAndSoundArriveThenStopEndsThem) {
  StartFromPanel(1280, 720, 0);
  const std::vector<test::Yuv> colors = {{200, 90, 240}, {40, 160, 100}, {120, 128, 128}};
  // Garbage and a headless slice first: the stream begins without its parameter sets.
  ASSERT_TRUE(peer_.Send(MSG_VIDEO_FRAME, {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Two bytes are too short to hold a start code.
  ASSERT_TRUE(peer_.Send(MSG_VIDEO_FRAME, {0, 0}));
  for (const auto& u : test::EncodeFlatPictures(1280, 720, colors)) {
    // Each encoded unit crosses the link in 16384-byte fragments.
    ASSERT_TRUE(peer_.Send({.type = MSG_VIDEO_FRAME, .payload = u, .fragment_size = 16384}));
  }
  const auto sound = test::EncodeSineAdts(48000, 2, 1000, 0.3);
  for (const auto& f : sound) ASSERT_TRUE(peer_.Send(MSG_AUDIO_FRAME, f));

  RecordingImageDisplay* sink = sink_;
  // Only the three real pictures are expected; the garbage sent first must not produce one.
  ASSERT_TRUE(sink->WaitFor(colors.size()));
  const auto shown = sink->Pictures();
  for (size_t i = 0; i < colors.size(); ++i) {
    EXPECT_EQ(shown[i].width, 1440);
    EXPECT_EQ(shown[i].height, 810);
    EXPECT_NEAR(shown[i].y, colors[i].y, 3);
  }
  // One frame of sound may go unwritten.
  ASSERT_TRUE(pcmLog_->WaitForWrites(sound.size() - 1));
  {
    std::lock_guard<std::mutex> lock(pcmLog_->mutex);
    EXPECT_EQ(pcmLog_->opens.front(), std::make_pair(48000, 2));
  }

  ASSERT_TRUE(peer_.Send(MSG_REVERSE_CONTROL_ALLOWED));
  // The control-allowed message triggers the resend, which arrives as the peer's second request.
  ASSERT_TRUE(peer_.WaitFor(MSG_REVERSE_REQUEST, 5s, 1));

  ASSERT_TRUE(peer_.Send(MSG_REVERSE_STOP));
  ASSERT_TRUE(WaitForCastState(CAST_IDLE));
  // The player stops on the receive path, so the test polls for up to about 1 s.
  for (int i = 0; i < 100 && audio_->HasPlayer(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(audio_->HasPlayer());
}

TEST_F(ReverseProjectionLinkTest, RevokeWithZeroAndHangUpEachEndIt) {
  StartFromPanel(1080, 1920, 0);
  EXPECT_EQ(pipeline_->ScaledSize(), (PictureSize{556, 990}));
  // A first value of 1 is not a revoke, so the projection continues.
  ASSERT_TRUE(peer_.Send(MSG_REVERSE_CONTROL_STATE, Be32Pair(1, 0)));  // not a revoke
  ASSERT_TRUE(peer_.Send(MSG_REVERSE_CONTROL_STATE, Be32Pair(0, 0)));
  ASSERT_TRUE(WaitForCastState(CAST_IDLE));

  // No request was resent in this test, so this start's request is the peer's second.
  StartFromPanel(800, 600, 1);
  // The hang-up reaches Route as MSG_DISCONNECTED, which stops the projection.
  peer_.CloseConnection();
  ASSERT_TRUE(WaitForCastState(CAST_IDLE));
  EXPECT_FALSE(pipeline_->Active());
  // One sink for each start.
  EXPECT_EQ(sinksMade_.load(), 2);
}

}  // namespace
}  // namespace tolvane
