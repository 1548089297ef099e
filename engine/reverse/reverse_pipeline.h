#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/media/h264_decoder.h"
#include "engine/base/image_display.h"
#include "engine/base/panel_send.h"
#include "engine/reverse/viewer_size.h"

namespace tolvane {

// The reverse projection: the panel's screen shown on this PC. Start, push, resend and stop
// may come from different threads (the panel's receive thread, the dongle reader, the UI);
// one lock guards the pipeline and threads are joined outside it.
class ReversePipeline {
 public:
  struct Hooks {
    PanelSendFn send;
    // Builds the sink for a panel screen of width x height (the viewer window).
    std::function<std::unique_ptr<ImageDisplay>(int width, int height)> makeSink;
    // Primary screen size. When set, pictures are scaled to the viewer size rule; when not,
    // they reach the sink at the panel's size.
    std::function<PictureSize()> primaryScreen;
    // CAST_REVERSE while a pipeline exists and CAST_IDLE when it ends, unless a forward cast
    // holds it (CAST_ACTIVE is never changed here); may be null.
    std::atomic<int>* castState = nullptr;
  };

  explicit ReversePipeline(Hooks hooks);
  ~ReversePipeline();
  ReversePipeline(const ReversePipeline&) = delete;
  ReversePipeline& operator=(const ReversePipeline&) = delete;

  // 0 when the pipeline was built and the request sent; 1 when width or height is below 1;
  // -1 when the viewer or its decoder could not be made (no pipeline, nothing sent). A
  // running pipeline is torn down in every case.
  int StartReverseProjection(int width, int height);
  // The send result, or 0 when no pipeline exists (nothing is sent then).
  int ResendReverseRequest();
  // One MSG_VIDEO_FRAME payload; ignored without a pipeline, data or length.
  void PushReverseVideo(const uint8_t* data, int64_t len);
  // Tears the pipeline down; nothing when there is none.
  void StopReverseProjection();

  bool Active() const;
  PictureSize PanelSize() const;
  PictureSize ScaledSize() const;

 private:
  struct Pipeline {
    std::unique_ptr<ImageDisplay> sink;
    std::unique_ptr<H264Decoder> decoder;
  };
  std::unique_ptr<Pipeline> TakePipeline();
  static void Dismantle(std::unique_ptr<Pipeline> pipeline);
  int SendRequest(PictureSize size);
  void EnterReverseState();
  void LeaveReverseState();

  Hooks hooks_;
  mutable std::mutex mutex_;  // guards the fields below
  std::unique_ptr<Pipeline> pipeline_;
  PictureSize panel_;
  PictureSize scaled_;
};

// MSG_REVERSE_REQUEST payload:
//   +0 u32 BE panel screen width
//   +4 u32 BE panel screen height
void BuildReverseRequest(int width, int height, uint8_t out[8]);

}  // namespace tolvane
