#include "engine/cast/video_pipeline.h"

#include "link/host_hello.h"

#include <chrono>

#include "engine/cast/cast_session.h"
#include "engine/cast/frame_rate_control.h"
#include "engine/base/uwm.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "link/packet_channel.h"
#include "link/tcp_client.h"
#include "platform/sys/monotonic_clock.h"
#include "platform/sys/trace.h"

namespace tolvane {

VideoPipeline::VideoPipeline(CastSession& session) : session_(session) {}

void VideoPipeline::Interrupt() {
  answer_.Wake();
  retryWake_.Wake();
}

void VideoPipeline::CloseEncoder() {
  encoder_.Close();
  rateWindow_.Clear();  // the next cast is watched afresh
  encoderWidth_ = encoderHeight_ = encoderFps_ = 0;
  refusedSide_.reset();  // the next cast tries the side channel again
}

bool VideoPipeline::Stopping(const ScreenRecoder& recorder) const {
  return session_.stopRequest != 0 || recorder.run == 0;
}

VideoPipeline::EncoderState VideoPipeline::RetryEncoder(ScreenRecoder& recorder,
                                                       const std::function<bool()>& open) {
  for (int attempt = 1;; ++attempt) {
    if (open()) return EncoderState::kOpen;
    // A stop or a capture-run restart (the recorder ended the run) cuts the retry
    // short; only the cast thread decides what follows either.
    if (Stopping(recorder)) break;
    if (attempt >= kEncoderOpenTries) {
      CloseEncoder();
      return EncoderState::kFailed;
    }
    retryWake_.WaitFor(std::chrono::milliseconds(kEncoderRetryMs),
                       [&] { return Stopping(recorder); });
  }
  CloseEncoder();  // the next run's first picture opens it again
  return EncoderState::kInterrupted;
}

VideoPipeline::EncoderState VideoPipeline::OpenEncoder(ScreenRecoder& recorder, int width,
                                                       int height) {
  const int fps = recorder.Fps();
  const EncoderState state = RetryEncoder(recorder, [&] {
    if (encoder_.Init(width, height, fps) != 0) return false;
    encoder_.SetQualityMode(recorder.qualityMode);
    return encoder_.qualityMode() == 0 || encoder_.Reopen() == 0;
  });
  if (state == EncoderState::kOpen) {
    encoderWidth_ = width;
    encoderHeight_ = height;
    encoderFps_ = fps;
  } else if (state == EncoderState::kFailed) {
    Trace("cast: the encoder does not open at %dx%d, ending the cast", width, height);
  }
  return state;
}

VideoPipeline::EncoderState VideoPipeline::ReopenEncoder(ScreenRecoder& recorder) {
  const EncoderState state = RetryEncoder(recorder, [&] { return encoder_.Reopen() == 0; });
  if (state == EncoderState::kFailed) Trace("cast: the encoder does not reopen, ending the cast");
  return state;
}

// A size change reopens with everything else; otherwise a quality change reopens, since
// x264 does not take quantisers through its reconfiguration. A rate change never reopens:
// a new encoder starts with a key frame, and under preset 5 the rate moves a step with
// each picture. The open encoder spreads its bit rate over the new rate instead.
VideoPipeline::EncoderState VideoPipeline::FollowRecorder(ScreenRecoder& recorder,
                                                         const I420Picture& picture) {
  const int fps = recorder.Fps();
  EncoderState state = EncoderState::kOpen;
  if (fps != encoderFps_) {
    encoder_.ApplyCaptureRate(fps);
    encoderFps_ = fps;
  }
  if (picture.width != encoderWidth_ || picture.height != encoderHeight_) {
    encoder_.SetSize(picture.width, picture.height);
    encoder_.SetFps(fps);
    state = ReopenEncoder(recorder);
    if (state != EncoderState::kOpen) return state;
    encoderWidth_ = picture.width;
    encoderHeight_ = picture.height;
    AnnounceFormat(picture.width, picture.height);
    session_.formatSent = 1;
  } else if (recorder.qualityMode != encoder_.qualityMode()) {
    encoder_.SetQualityMode(recorder.qualityMode);
    state = ReopenEncoder(recorder);
  }
  return state;
}

void VideoPipeline::AnnounceFormat(int width, int height) {
  if (auto panel = session_.PanelClient(); panel && panel->connected()) {
    const auto format = BuildVideoFormat(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    panel->Send(MSG_VIDEO_FORMAT, format.data(), static_cast<int32_t>(format.size()));
  }
  if (auto dongle = session_.Dongle()) {
    dongle->SendCastStart(session_.castStartFlag, static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height));
  }
}

int VideoPipeline::Handshake(int width, int height) {
  session_.formatSent = 1;
  // Armed before the format goes out: a panel may answer before we begin to wait.
  answer_.Reset();
  AnnounceFormat(width, height);
  const bool answered = answer_.WaitFor(std::chrono::milliseconds(kAnswerWaitMs),
                                        [this] { return session_.stopRequest != 0; });
  if (session_.stopRequest != 0) return -1;
  if (!answered) {
    Trace("cast: no answer to the video format within %d ms", kAnswerWaitMs);
    session_.mainWindow.Post(UWM_RECEIVER_NOT_READY, 0, reinterpret_cast<intptr_t>(&session_));
    return 1;
  }
  session_.StartPresentationThread();
  return 0;
}

int64_t VideoPipeline::ConnectionLimit() const {
  if (auto dongle = session_.Dongle(); dongle && dongle->IsOpen()) return 0;  // no count to run out
  auto panel = session_.PanelClient();
  if (!panel || !panel->connected()) return 0;
  return int64_t{TcpClient::kTcpFragmentSize} * PacketChannel::kMaxFragments;
}

std::shared_ptr<UdpSideChannel> VideoPipeline::VideoSide(const TcpClient& panel, int width,
                                                         int height) const {
  if ((panel.udp_flags() & UDP_VIDEO) == 0) return nullptr;
  auto side = panel.side_channel();
  if (!side || !side->usable()) return nullptr;  // a socket that never opened carries nothing
  if (width == refusedWidth_ && height == refusedHeight_ && refusedSide_.lock() == side) {
    return nullptr;
  }
  return side;
}

// A unit the side channel cannot frame in 255 fragments goes on the connection instead,
// as it is: squeezing it would blur the picture and cost a second encode, and the next
// key frame would not fit any better. The rest of the cast at this size follows it there,
// so the panel gets one path.
void VideoPipeline::SendAccessUnit(const uint8_t* data, uint32_t length, int width, int height) {
  if (auto dongle = session_.Dongle(); dongle && dongle->IsOpen()) {
    dongle->SendVideo(data, static_cast<int>(length));
    return;
  }
  auto panel = session_.PanelClient();
  if (!panel || !panel->connected()) return;
  if (auto side = VideoSide(*panel, width, height)) {
    if (PacketChannel::FragmentCount(static_cast<int32_t>(length),
                                     static_cast<int32_t>(side->fragment_size)) != 0) {
      panel->SendOnSide(*side, MSG_VIDEO_FRAME, data, static_cast<int32_t>(length));
      return;
    }
    refusedSide_ = side;
    refusedWidth_ = width;
    refusedHeight_ = height;
    Trace("cast: a %u-byte unit does not fit 255 UDP fragments of %u bytes, %dx%d video goes "
          "on TCP",
          length, side->fragment_size, width, height);
  }
  panel->SendOnConnection(MSG_VIDEO_FRAME, data, static_cast<int32_t>(length));
}

void VideoPipeline::FollowByteRate(ScreenRecoder& recorder, uint32_t length) {
  const auto now = static_cast<uint32_t>(MonotonicMillis());
  const int sum = rateWindow_.Push(static_cast<int>(length), now);
  const int fps = recorder.Fps();
  const int adapted = AdaptFrameRate(Engine().currentPreset.load(), sum, fps);
  if (adapted != fps) recorder.SetFps(adapted);
  recorder.qualityMode = QualityModeFor(rateWindow_, recorder.qualityMode, recorder.Fps(), now);
}

int VideoPipeline::OnCapturedFrame(ScreenRecoder& recorder, const I420Picture& picture) {
  if (session_.stopRequest != 0) return -1;
  session_.NoteCaptureStarted();
  const EncoderState state = encoder_.IsOpen() ? FollowRecorder(recorder, picture)
                                               : OpenEncoder(recorder, picture.width, picture.height);
  if (state == EncoderState::kInterrupted) return -1;
  if (state == EncoderState::kFailed) {
    if (session_.stopRequest == 0) session_.mainWindow.Post(UWM_STOP_CASTING, 1);
    return -1;
  }
  if (session_.formatSent == 0) {
    const int answer = Handshake(encoderWidth_, encoderHeight_);
    if (answer != 0) return answer;
  }
  if (session_.transportMode == TRANSPORT_DONGLE_DP) return 0;
  // A unit the connection cannot frame would be lost, and with it every picture that
  // refers to it: the encoder keeps each unit within 255 of its fragments.
  encoder_.SetFrameLimit(static_cast<size_t>(ConnectionLimit()));
  uint32_t length = 0;
  const uint8_t* unit = encoder_.Encode(picture.data, &length);
  if (unit == nullptr || length == 0) return 0;
  SendAccessUnit(unit, length, picture.width, picture.height);
  FollowByteRate(recorder, length);
  return 0;
}

}  // namespace tolvane
