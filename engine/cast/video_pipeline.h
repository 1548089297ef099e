#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sys/sync_event.h"
#include "engine/media/h264_encoder.h"
#include "engine/cast/rate_window.h"
#include "engine/cast/screen_recoder.h"

namespace tolvane {

class CastSession;
class TcpClient;
struct UdpSideChannel;

// The frame callback of a cast, on the recorder's converter thread: keeps the encoder in
// step with the picture size, the rate and the quality mode, performs the first-frame
// handshake with the panel, encodes, sends by path and follows the sent byte rate.
//
//   first picture ──> MSG_VIDEO_FORMAT + dongle cast-start ──> wait ≤ 2000 ms for
//   MSG_CAPTURE_SETTINGS / MSG_RECEIVER_LOCKED (SignalAnswer) ──> presentation thread
//   every picture ──> H.264 access unit, never larger than the connection can frame
//                 ──> dongle HID_CMD_VIDEO, else MSG_VIDEO_FRAME: by the side channel
//                     while its units fit 255 of its fragments, else on the connection
class VideoPipeline {
 public:
  static constexpr int kAnswerWaitMs = 2000;
  static constexpr int kEncoderRetryMs = 100;
  static constexpr int kEncoderOpenTries = 30;

  explicit VideoPipeline(CastSession& session);
  VideoPipeline(const VideoPipeline&) = delete;
  VideoPipeline& operator=(const VideoPipeline&) = delete;

  // -1 when the cast is stopping (or the encoder would not open: the run ends), 1 when
  // the panel did not answer the first picture in time (that picture is dropped), else 0.
  int OnCapturedFrame(ScreenRecoder& recorder, const I420Picture& picture);

  // The panel's capture settings or locked notice arrived (any thread).
  void SignalAnswer() { answer_.Set(); }
  // Ends the answer wait and the encoder retry early (StopCasting).
  void Interrupt();
  // Cast thread, once the capture runs are over (no picture is in flight).
  void CloseEncoder();

  const RateWindow& rateWindow() const { return rateWindow_; }

  // MSG_VIDEO_FORMAT payload, 5 x u32 big-endian:
  //   +0 width | +4 height | +8 1 | +12 0 | +16 1

 private:
  enum class EncoderState {
    kOpen,
    kInterrupted,  // a stop or a capture-run restart came first: nothing to report
    kFailed,       // every try failed: the cast ends
  };

  bool Stopping(const ScreenRecoder& recorder) const;
  // Tries `open` every 100 ms, at most kEncoderOpenTries times, while the run lasts.
  EncoderState RetryEncoder(ScreenRecoder& recorder, const std::function<bool()>& open);
  EncoderState OpenEncoder(ScreenRecoder& recorder, int width, int height);
  EncoderState ReopenEncoder(ScreenRecoder& recorder);
  EncoderState FollowRecorder(ScreenRecoder& recorder, const I420Picture& picture);
  void AnnounceFormat(int width, int height);
  int Handshake(int width, int height);
  // The largest unit the panel connection can frame; 0 for no limit (the dongle, no panel).
  int64_t ConnectionLimit() const;
  // The side channel the panel asked video on, when it can send and no unit of this size
  // failed to fit it; nullptr for the connection.
  std::shared_ptr<UdpSideChannel> VideoSide(const TcpClient& panel, int width,
                                            int height) const;
  void SendAccessUnit(const uint8_t* data, uint32_t length, int width, int height);
  void FollowByteRate(ScreenRecoder& recorder, uint32_t length);

  CastSession& session_;
  H264Encoder encoder_;
  int encoderWidth_ = 0;
  int encoderHeight_ = 0;
  int encoderFps_ = 0;
  RateWindow rateWindow_;
  SyncEvent answer_;
  SyncEvent retryWake_;
  // The side channel a unit of this cast did not fit, and the size the unit had: video of
  // that size stays on the connection (converter thread only).
  std::weak_ptr<const UdpSideChannel> refusedSide_;
  int refusedWidth_ = 0;
  int refusedHeight_ = 0;
};

}  // namespace tolvane
