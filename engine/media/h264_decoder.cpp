#include "engine/media/h264_decoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "engine/media/scale_i420.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {

struct H264Decoder::Codec {
  ISVCDecoder* decoder = nullptr;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};

  ~Codec() {
    if (decoder == nullptr) return;
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
  bool Create() {
    if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) {
      decoder = nullptr;
      return false;
    }
    int quiet = WELS_LOG_QUIET;  // damaged panel data is expected; keep stderr readable
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param{};
    param.pFileNameRestructed = nullptr;
    param.uiCpuLoad = 0;
    param.uiTargetDqLayer = 255;
    param.eEcActiveIdc = ERROR_CON_SLICE_COPY;
    param.bParseOnly = false;
    param.sVideoProperty.size = sizeof(param.sVideoProperty);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (decoder->Initialize(&param) != 0) {
      WelsDestroyDecoder(decoder);
      decoder = nullptr;
      return false;
    }
    return true;
  }
};

H264Decoder::H264Decoder(ImageDisplay* sink, PictureSize scaledSize)
    : sink_(sink),
      scaled_{scaledSize.width & ~1, scaledSize.height & ~1},
      codec_(std::make_unique<Codec>()) {
  if (sink_ == nullptr || !codec_->Create()) {
    Trace("h264: decoder not created\n");
    return;
  }
  if (scaled_.width > 0 && scaled_.height > 0) {
    scaledPicture_.resize(I420Size(scaled_.width, scaled_.height));
  }
  running_ = true;
  if (!StartThread(thread_, [this] { DecodeThread(); }, "h264")) running_ = false;
}

H264Decoder::~H264Decoder() { Stop(); }

bool H264Decoder::Running() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return running_;
}

uint64_t H264Decoder::ItemsDropped() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return dropped_;
}

void H264Decoder::WaitIdle() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  idleEvent_.wait(lock, [this] { return !running_ || (queue_.empty() && !decoding_); });
}

void H264Decoder::PushData(const uint8_t* data, size_t len) {
  if (data == nullptr || len == 0) return;
  std::vector<uint8_t> item;
  {
    std::lock_guard<std::mutex> lock(pushMutex_);
    if (!coalescer_.Push(data, len, item)) return;
  }
  if (!Queue(std::move(item))) return;
  sink_->Wake();
}

bool H264Decoder::Queue(std::vector<uint8_t> item) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (!running_) return false;
  if (waitKeyFrame_ || queue_.size() >= kMaxQueuedItems ||
      queuedBytes_ + item.size() > kMaxQueuedBytes) {
    // Decoding lags: what is queued is stale, and the next pictures need their references,
    // so drop everything up to a point where decoding can begin again.
    if (!HasKeyFrameStart(item.data(), item.size())) {
      if (!waitKeyFrame_) DropQueuedLocked();
      waitKeyFrame_ = true;
      ++dropped_;
      return false;
    }
    DropQueuedLocked();
    waitKeyFrame_ = false;
  }
  queuedBytes_ += item.size();
  queue_.push_back(std::move(item));
  dataEvent_.notify_one();
  return true;
}

void H264Decoder::DropQueuedLocked() {
  dropped_ += queue_.size();
  queue_.clear();
  queuedBytes_ = 0;
}

void H264Decoder::Stop() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    running_ = false;
    queue_.clear();
    queuedBytes_ = 0;
  }
  dataEvent_.notify_all();
  idleEvent_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(pushMutex_);
  coalescer_.Reset();
}

bool H264Decoder::WaitForItem(std::vector<uint8_t>& item) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (decoding_) {
    decoding_ = false;  // the previous item is shown
    if (queue_.empty()) idleEvent_.notify_all();
  }
  dataEvent_.wait(lock, [this] { return !running_ || !queue_.empty(); });
  if (!running_) return false;
  item = std::move(queue_.front());
  queue_.pop_front();
  queuedBytes_ -= item.size();
  decoding_ = true;
  return true;
}

void H264Decoder::DecodeThread() {
  std::vector<uint8_t> item;
  bool havePicture = false;
  while (WaitForItem(item)) {
    if (DecodeItem(item)) havePicture = true;
    Present(havePicture);
  }
}

// Copies openh264's picture (valid only until the next call) into one packed I420 block.
bool H264Decoder::DecodeItem(const std::vector<uint8_t>& item) {
  Codec& c = *codec_;
  std::memset(&c.info, 0, sizeof(c.info));
  c.planes[0] = c.planes[1] = c.planes[2] = nullptr;
  c.decoder->DecodeFrameNoDelay(item.data(), static_cast<int>(item.size()), c.planes, &c.info);
  if (c.info.iBufferStatus == 0 || c.planes[0] == nullptr) return false;
  const int w = c.info.UsrData.sSystemBuffer.iWidth;
  const int h = c.info.UsrData.sSystemBuffer.iHeight;
  const int yStride = c.info.UsrData.sSystemBuffer.iStride[0];
  const int cStride = c.info.UsrData.sSystemBuffer.iStride[1];
  if (w < 2 || h < 2) return false;
  // Odd sizes keep their last row and column: chroma planes are rounded up, as libyuv expects.
  const int cw = ChromaWidth(w);
  const int ch = ChromaHeight(h);
  const size_t ySize = static_cast<size_t>(w) * h;
  const size_t cSize = static_cast<size_t>(cw) * ch;
  ReservePacked(I420Size(w, h));
  uint8_t* y = packed_.data();
  uint8_t* u = y + ySize;
  uint8_t* v = u + cSize;
  for (int r = 0; r < h; ++r) std::memcpy(y + size_t(r) * w, c.planes[0] + size_t(r) * yStride, w);
  for (int r = 0; r < ch; ++r) {
    std::memcpy(u + size_t(r) * cw, c.planes[1] + size_t(r) * cStride, cw);
    std::memcpy(v + size_t(r) * cw, c.planes[2] + size_t(r) * cStride, cw);
  }
  packedW_ = w;
  packedH_ = h;
  return true;
}

// A sink may keep the pointer it was shown, so a picture that outgrows the block never
// moves it: the block is kept until destruction and a new one taken. Doubling keeps the
// outgrown blocks together smaller than the current one, whatever sizes the panel sends.
void H264Decoder::ReservePacked(size_t size) {
  if (packed_.size() >= size) return;
  std::vector<uint8_t> larger(std::max(size, packed_.size() * 2));
  if (!packed_.empty()) outgrown_.push_back(std::move(packed_));
  packed_ = std::move(larger);
}

// Every decode call shows a picture, the previous one again when this call made none.
void H264Decoder::Present(bool havePicture) {
  if (!havePicture) return;
  const int w = packedW_;
  const int h = packedH_;
  if (scaledPicture_.empty()) {
    sink_->ShowFrame(0, packed_.data(), w, h, static_cast<int>(I420Size(w, h)));
    return;
  }
  ScaleI420(packed_.data(), w, h, scaledPicture_.data(), scaled_.width, scaled_.height);
  sink_->ShowFrame(0, scaledPicture_.data(), scaled_.width, scaled_.height,
                   static_cast<int>(scaledPicture_.size()));
}

}  // namespace tolvane
