#pragma once

#include <cstdint>

namespace tolvane {

// A sink of decoded pictures. Pictures are packed I420: a Y plane of width x height, then U
// and V planes of width/2 x height/2. The bytes given to ShowFrame stay owned by the caller
// and are overwritten by the next picture, so a sink that keeps the pointer shows whatever
// picture is current. Deleting a sink ends whatever it runs (a window thread, a device).
class ImageDisplay {
 public:
  virtual ~ImageDisplay() = default;
  virtual int ShowFrame(int reserved, const uint8_t* picture, int width, int height,
                        int size) = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual int ShowBlank() = 0;
  // Data for this sink was queued, before any of it is decoded: a sink that waits for the
  // panel's first data (the viewer, before it opens its window) goes on at once. May be
  // called from any thread; nothing by default.
  virtual void Wake() {}
};

}  // namespace tolvane
