#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/image_display.h"
#include "engine/media/nal_coalescer.h"
#include "engine/reverse/viewer_size.h"

namespace tolvane {

// Decodes the panel's H.264 pieces on a thread of its own and hands every picture to a sink.
// PushData may be called from any thread; Stop joins the decode thread. The picture buffers
// live until destruction, so a sink that still holds the last picture after Stop reads valid
// memory: delete the sink between Stop and the decoder's destruction.
class H264Decoder {
 public:
  // Items waiting beyond either bound are dropped up to the next key frame: the count keeps
  // the picture near real time, the bytes keep the memory bounded (an item may hold up to
  // 4 MB, a whole key frame of a large panel).
  static constexpr size_t kMaxQueuedItems = 120;
  static constexpr size_t kMaxQueuedBytes = size_t{32} << 20;

  // scaledSize non-zero: every picture is scaled to it (the viewer); otherwise pictures reach
  // the sink as decoded (the camera).
  explicit H264Decoder(ImageDisplay* sink, PictureSize scaledSize = {});
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // False when the codec or the thread could not be made: such a pipeline takes no data.
  bool Running() const;
  void PushData(const uint8_t* data, size_t len);
  void Stop();

  // For tests and diagnostics.
  uint64_t ItemsDropped() const;
  // Returns once every queued item has been decoded and shown (or the decoder stopped).
  void WaitIdle();

 private:
  struct Codec;
  // False when the item was dropped (stopped, or waiting for a key frame).
  bool Queue(std::vector<uint8_t> item);
  void DropQueuedLocked();  // queueMutex_ held
  void DecodeThread();
  bool WaitForItem(std::vector<uint8_t>& item);
  bool DecodeItem(const std::vector<uint8_t>& item);
  void ReservePacked(size_t size);
  void Present(bool havePicture);

  ImageDisplay* sink_;
  const PictureSize scaled_;
  std::unique_ptr<Codec> codec_;

  std::mutex pushMutex_;  // the coalescer is fed from whichever thread delivers panel data
  NalCoalescer coalescer_;

  mutable std::mutex queueMutex_;
  std::condition_variable dataEvent_;
  std::condition_variable idleEvent_;
  bool decoding_ = false;  // an item taken from the queue is not shown yet
  std::deque<std::vector<uint8_t>> queue_;
  size_t queuedBytes_ = 0;
  bool running_ = false;
  bool waitKeyFrame_ = false;
  uint64_t dropped_ = 0;
  std::thread thread_;

  // Written by the decode thread only.
  std::vector<uint8_t> packed_;
  // Blocks a larger picture replaced: a sink may still point into them.
  std::vector<std::vector<uint8_t>> outgrown_;
  int packedW_ = 0;
  int packedH_ = 0;
  std::vector<uint8_t> scaledPicture_;
};

}  // namespace tolvane
