#include "engine/byom/camera_bridge.h"

#include "engine/base/engine_states.h"
#include "engine/media/h264_decoder.h"
#include "link/msg_types.h"
#include "platform/sys/trace.h"

namespace tolvane {

CameraBridge::CameraBridge(const ByomHooks& hooks) : hooks_(hooks) {}

CameraBridge::~CameraBridge() {
  StopCameraThread();
  StopCameraPipeline();
}

bool CameraBridge::StartCameraThread() {
  return thread_.Start([this] { CameraThread(); });
}

void CameraBridge::StopCameraThread() { thread_.Stop(); }

std::shared_ptr<IRPAVSCamera> CameraBridge::Sink() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_;
}

void CameraBridge::Send(uint16_t type) {
  if (hooks_.send) hooks_.send(type, nullptr, 0);
}

bool CameraBridge::IsInUse() {
  auto sink = Sink();
  return sink && sink->IsInUse();
}

void CameraBridge::InstallSink(std::shared_ptr<IRPAVSCamera> sink) {
  // A pipeline built on an earlier sink writes into that one: it goes with it, and the next
  // camera video builds one on the new sink.
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(pipeline_);
    sink_ = std::move(sink);
  }
  Dismantle(std::move(old));
}

// Joined outside the bridge's lock: the decode thread may be writing a picture to the sink.
// The sink goes only after the thread.
void CameraBridge::Dismantle(std::unique_ptr<Pipeline> pipeline) {
  if (!pipeline) return;
  pipeline->decoder->Stop();
  pipeline->decoder.reset();
  pipeline->sink.reset();
}

void CameraBridge::CameraThread() {
  auto sink = std::make_shared<IRPAVSCamera>(hooks_.makeCamera ? hooks_.makeCamera() : nullptr);
  bool opened = false;
  for (int i = 0; i < hooks_.openTries && thread_.Running(); ++i) {
    if ((opened = sink->OpenDevice())) break;
    thread_.Wait(hooks_.openRetryDelay);
  }
  const bool formatRead = opened && sink->ReadFormat();
  InstallSink(sink);
  if (!formatRead) Trace("camera: the BYOM camera is not available\n");
  bool reported = false;
  while (formatRead && thread_.Running()) {
    if (!hooks_.panelConnected || hooks_.panelConnected()) PollOnce(&reported);
    thread_.Wait(hooks_.pollInterval);
  }
  Send(MSG_CAMERA_RELEASED);
}

void CameraBridge::PollOnce(bool* reported) {
  auto sink = Sink();
  const bool inUse = sink && sink->IsInUse() && Engine().buildSwitches.cameraFeature.load() != 0;
  if (inUse) {
    if (!*reported) {
      cameraReleased_ = 0;
      Send(MSG_CAMERA_IN_USE);
      *reported = true;
    }
    if (Engine().reverseControlState.load() != REVERSE_CONTROL_ALLOWED) sink->ShowBlank();
    return;
  }
  if (sink) sink->ShowBlank();
  if (*reported) {
    cameraReleased_ = 1;
    Send(MSG_CAMERA_RELEASED);
    *reported = false;
  }
}

void CameraBridge::PushCameraVideo(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ && !pipeline_) {
    auto decoder = std::make_unique<H264Decoder>(sink_.get());
    if (!decoder->Running()) return;  // no decode thread: the next camera video tries again
    pipeline_ = std::make_unique<Pipeline>();
    pipeline_->sink = sink_;
    pipeline_->decoder = std::move(decoder);
  }
  if (pipeline_ && data && len > 0) pipeline_->decoder->PushData(data, len);
}

void CameraBridge::StopCameraPipeline() {
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(pipeline_);
  }
  Dismantle(std::move(old));
}

bool CameraBridge::HasPipeline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pipeline_ != nullptr;
}

void CameraBridge::ShowBlank() {
  if (auto sink = Sink()) sink->ShowBlank();
}

void CameraBridge::ShowBlankIfPipeline() {
  std::shared_ptr<IRPAVSCamera> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pipeline_) sink = pipeline_->sink;
  }
  if (sink) sink->ShowBlank();
}

}  // namespace tolvane
