#include "engine/reverse/reverse_pipeline.h"

#include <algorithm>

#include "engine/base/engine_states.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/trace.h"

namespace tolvane {

void BuildReverseRequest(int width, int height, uint8_t out[8]) {
  wire::WriteBe32(out, static_cast<uint32_t>(width));
  wire::WriteBe32(out + 4, static_cast<uint32_t>(height));
}

ReversePipeline::ReversePipeline(Hooks hooks) : hooks_(std::move(hooks)) {}

ReversePipeline::~ReversePipeline() { StopReverseProjection(); }

std::unique_ptr<ReversePipeline::Pipeline> ReversePipeline::TakePipeline() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Pipeline> old = std::move(pipeline_);
  if (old) LeaveReverseState();
  return old;
}

// A forward cast owns the state while it runs (capture, cursor, sound and touch all test
// for it): the reverse projection takes only an idle state and gives back only its own.
void ReversePipeline::EnterReverseState() {
  if (!hooks_.castState) return;
  int idle = CAST_IDLE;
  hooks_.castState->compare_exchange_strong(idle, CAST_REVERSE);
}

void ReversePipeline::LeaveReverseState() {
  if (!hooks_.castState) return;
  int reverse = CAST_REVERSE;
  hooks_.castState->compare_exchange_strong(reverse, CAST_IDLE);
}

// The decode thread ends first, then the sink (which may still hold the last picture), and
// only then the picture buffers with the decoder.
void ReversePipeline::Dismantle(std::unique_ptr<Pipeline> pipeline) {
  if (!pipeline) return;
  if (pipeline->decoder) pipeline->decoder->Stop();
  pipeline->sink.reset();
  pipeline->decoder.reset();
}

int ReversePipeline::StartReverseProjection(int width, int height) {
  Dismantle(TakePipeline());
  if (width < 1 || height < 1) return 1;

  auto next = std::make_unique<Pipeline>();
  if (hooks_.makeSink) next->sink = hooks_.makeSink(width, height);
  PictureSize scaled;
  if (hooks_.primaryScreen) {
    const PictureSize screen = hooks_.primaryScreen();
    scaled = ViewerSize(width, height, screen.width, screen.height);
  }
  if (next->sink) next->decoder = std::make_unique<H264Decoder>(next->sink.get(), scaled);
  if ((hooks_.makeSink && !next->sink) || (next->decoder && !next->decoder->Running())) {
    // No viewer window or no decoder (the system refused a thread): asking the panel for
    // a stream that nothing shows would leave the user with an empty projection.
    Trace("reverse: the viewer could not be made\n");
    Dismantle(std::move(next));
    return -1;
  }

  std::unique_ptr<Pipeline> raced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    raced = std::move(pipeline_);  // another start may have slipped in while building
    pipeline_ = std::move(next);
    panel_ = {width, height};
    scaled_ = scaled;
    EnterReverseState();
  }
  Dismantle(std::move(raced));
  SendRequest({width, height});
  return 0;
}

int ReversePipeline::SendRequest(PictureSize size) {
  if (!hooks_.send) return -1;
  uint8_t payload[8];
  BuildReverseRequest(size.width, size.height, payload);
  const int rc = hooks_.send(MSG_REVERSE_REQUEST, payload, sizeof(payload));
  if (rc < 0) Trace("reverse: request not sent (%d)\n", rc);
  return rc;
}

int ReversePipeline::ResendReverseRequest() {
  PictureSize size;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pipeline_) return 0;
    size = panel_;
  }
  return SendRequest(size);
}

void ReversePipeline::PushReverseVideo(const uint8_t* data, int64_t len) {
  if (data == nullptr || len <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (pipeline_ && pipeline_->decoder) {
    pipeline_->decoder->PushData(data, static_cast<size_t>(len));
  }
}

void ReversePipeline::StopReverseProjection() { Dismantle(TakePipeline()); }

bool ReversePipeline::Active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pipeline_ != nullptr;
}

PictureSize ReversePipeline::PanelSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return panel_;
}

PictureSize ReversePipeline::ScaledSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scaled_;
}

}  // namespace tolvane
