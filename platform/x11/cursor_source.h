#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// Where the pointer is and which cursor image shows. `serial` changes whenever the
// displayed cursor changes, so the image is read only then.
struct CursorPoll {
  int x = 0, y = 0;  // root-window pixels
  unsigned long serial = 0;
};

struct CursorImageInfo {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  unsigned long serial = 0;
};

// The desktop's pointer. One thread uses a source at a time: Begin, any number of polls
// and reads, End.
class CursorSource {
 public:
  virtual ~CursorSource() = default;

  // Starts watching for cursor changes; false when the desktop cannot be watched.
  virtual bool Begin() = 0;
  virtual void End() = 0;
  // Position and serial of the current cursor. Cheap enough for a 10 ms poll and makes
  // no heap allocation.
  virtual bool Poll(CursorPoll* out) = 0;
  // The current cursor: its size, hot spot and serial in `info`, and, when it holds no
  // more than `capacity` pixels, its pixels as premultiplied ARGB (0xAARRGGBB), rows top
  // down. False when there is no image.
  virtual bool ReadImage(CursorImageInfo* info, uint32_t* pixels, size_t capacity) = 0;
  // Root position -> position relative to `window`'s shown part (its client area less
  // any invisible margins, as the cast takes it); false when the window is gone.
  virtual bool RootToWindow(unsigned long window, int x, int y, int* wx, int* wy) = 0;
};

}  // namespace tolvane
