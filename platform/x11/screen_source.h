#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/x11/damage_watch.h"

namespace tolvane {

struct MonitorInfo {
  std::string name;  // the RandR output name, e.g. "DUMMY1"
  CaptureRect rect;
  bool primary = false;
};

// Grabs the X screen for the recorder. The root window spans every monitor, so the
// primary screen is the primary RandR monitor's rectangle, not the root. Windows are read
// through their composite pixmap, which keeps covered parts. Pictures come through
// kOwnPictures MIT-SHM images per preparation, which the recorder reads in place
// (GrabOwn), or XGetImage when shared memory is not available.
// One connection of its own, used by one thread at a time; changes of what is grabbed are
// watched on a second one (DamageWatch), made on the first preparation.
class ScreenSource : public ScreenCapture {
 public:
  // Opens its own connection to `display_name` (nullptr: $DISPLAY).
  explicit ScreenSource(const char* display_name = nullptr);
  ~ScreenSource() override;
  ScreenSource(const ScreenSource&) = delete;
  ScreenSource& operator=(const ScreenSource&) = delete;

  bool Connected() const { return display_ != nullptr; }
  // Lets tests and benchmarks take the XGetImage path on purpose.
  void DisableSharedMemory() { shm_allowed_ = false; }
  bool UsingSharedMemory() const { return !shm_.empty(); }
  static constexpr int kOwnPictures = 3;

  // Every active RandR monitor; empty when RandR is missing.
  std::vector<MonitorInfo> Monitors();
  // The rectangle of the monitor shown on the named output; false when it is not active.
  bool OutputRect(const std::string& output_name, CaptureRect* rect);

  bool PrimaryRect(CaptureRect* rect) override;
  WindowState WindowClient(unsigned long window, CaptureRect* rect) override;
  bool BeginScreen(const CaptureRect& rect) override;
  bool BeginWindow(unsigned long window, int width, int height) override;
  GrabResult Grab(uint8_t* argb, int stride) override;
  int OwnPictures() override { return static_cast<int>(shm_.size()); }
  GrabResult GrabOwn(int index, const uint8_t** argb, int* stride) override;
  void End() override;
  bool TracksChanges() override { return watch_ && watch_->Watching(); }
  ChangeWait WaitForChange(int timeout_ms) override;
  void WakeWaiter() override;

 private:
  void StartWatching(unsigned long window, const CaptureRect& area);
  struct ShmPicture {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
  };
  bool Prepare(Visual* visual, int depth, int width, int height);
  bool CreateShmImage(Visual* visual, int depth, int width, int height);
  void DestroyShmImages();
  // Reads the prepared source into shared picture `index`, or with XGetImage into `argb`
  // (index -1). False when the server refused.
  bool GrabDrawable(Drawable drawable, int x, int y, int index, uint8_t* argb, int stride);
  GrabResult GrabSource(int index, uint8_t* argb, int stride);
  static bool CopyImage(const XImage* image, int width, int height, uint8_t* argb, int stride);

  Display* display_ = nullptr;
  Window root_ = 0;
  bool shm_available_ = false;
  bool shm_allowed_ = true;
  bool composite_available_ = false;

  // The current preparation.
  // Held by pointer: each image keeps the address of its segment record.
  std::vector<std::unique_ptr<ShmPicture>> shm_;
  CaptureRect rect_;
  Window window_ = 0;  // 0: the root
  int border_ = 0;
  int content_x_ = 0, content_y_ = 0;  // a window's invisible margins left and above
  bool redirected_ = false;
  bool prepared_ = false;

  // Made once by the grabbing thread; WakeWaiter reads it from others afterwards.
  std::unique_ptr<DamageWatch> watch_;
  std::atomic<DamageWatch*> wake_target_{nullptr};
};

}  // namespace tolvane
