#pragma once

#include <cstdint>

// What the screen recorder needs from the display system, so the capture loop runs over
// the X server in the program and over a scripted source in tests.
namespace tolvane {

struct CaptureRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
};

enum class GrabResult {
  kOk,      // the picture holds the source
  kFailed,  // nothing usable this time (skip the picture, the source still exists)
  kGone,    // the captured window no longer exists
};

// What WaitForChange saw.
enum class ChangeWait {
  kChanged,  // the source changed (or may have: its geometry moved) since the last kChanged
  kQuiet,    // nothing changed before the time was up
  kWoken,    // WakeWaiter ended the wait
};

enum class WindowState {
  kGone,      // destroyed (or never existed)
  kHidden,    // exists but shows nothing: unmapped, iconified or of zero size
  kViewable,
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The primary monitor's rectangle inside the root; false when it cannot be read.
  virtual bool PrimaryRect(CaptureRect* rect) = 0;
  // The shown part of a top-level window: its size, and where it starts inside the window
  // (0,0 unless the window draws invisible margins around itself, which are left out).
  virtual WindowState WindowClient(unsigned long window, CaptureRect* rect) = 0;

  // Prepares grabs of one rectangle of the root, or of a window's client area, at the
  // given size. A previous preparation is ended first.
  virtual bool BeginScreen(const CaptureRect& rect) = 0;
  virtual bool BeginWindow(unsigned long window, int width, int height) = 0;
  // Copies the prepared source into `argb` (B,G,R,X bytes, rows of `stride` bytes).
  virtual GrabResult Grab(uint8_t* argb, int stride) = 0;
  // How many pictures of its own the source keeps after Begin* (0: none; Grab copies).
  virtual int OwnPictures() { return 0; }
  // Copies the prepared source into its own picture `index` and shows where it is: rows
  // of *stride bytes, valid until the next grab into that index or End.
  virtual GrabResult GrabOwn(int index, const uint8_t** argb, int* stride) {
    (void)index;
    (void)argb;
    (void)stride;
    return GrabResult::kFailed;
  }
  // Releases what Begin* set up; harmless when nothing is prepared.
  virtual void End() = 0;

  // Whether the prepared source reports its changes through WaitForChange; without that
  // the recorder grabs at the frame rate.
  virtual bool TracksChanges() { return false; }
  // Waits up to timeout_ms for the prepared source to change. kChanged consumes the change,
  // so the caller grabs right after it; the first call after a Begin* reports kChanged.
  // Runs on the thread that calls Begin*/End but without the lock that serialises the other
  // calls, so it must touch none of their state.
  virtual ChangeWait WaitForChange(int timeout_ms) {
    (void)timeout_ms;
    return ChangeWait::kChanged;
  }
  // Ends a running WaitForChange early (any thread).
  virtual void WakeWaiter() {}
};

}  // namespace tolvane
