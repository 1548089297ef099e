#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/engine_notifier.h"
#include "platform/screen_capture.h"

namespace tolvane {

// One scaled picture handed to the frame callback: packed I420 (see scale_i420.h).
struct I420Picture {
  int width = 0;
  int height = 0;
  const uint8_t* data = nullptr;
};

// Why a capture run ended; the cast thread restarts or ends the cast on it.
enum CaptureResult : int {
  CAPTURE_ENDED = 0,           // stopped, callback refused, or the cast window vanished
  CAPTURE_SIZE_CHANGED = 1,    // source size or window changed (or a paused source came back)
  CAPTURE_EXTEND_CHANGED = 2,  // extended mode switched while the second output is done
  CAPTURE_NO_MONITOR = 3,      // extended desktop chosen but no virtual monitor
  CAPTURE_NO_CONVERTER = 4,    // the system refused the converter thread
};

// Grabs the primary screen, the virtual monitor or one window on the cast thread; a
// converter thread of its own turns each picture into I420 at the output size and calls
// the frame callback. Three frame buffers per run, sized from that run's source.
//
// Where the source reports its changes, a picture is grabbed when it changed, at most at
// the frame rate; a source that stays still is not grabbed again, and its last picture is
// handed to the callback once more every kRepeatMs so the stream never stalls. Elsewhere
// it grabs at the frame rate. Where the source keeps pictures of its own (shared memory
// with the X server), the converter reads them in place.
class ScreenRecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // Returns a negative value to end the run.
  using FrameCallback = std::function<int(ScreenRecoder&, const I420Picture&)>;
  // The virtual monitor's rectangle in the root, as the display manager identified it
  // (e.g. ScreenSource::OutputRect of its output); false while there is none. Called on
  // the cast thread while the recorder holds its capture, so it may use that connection.
  using MonitorSource = std::function<bool(CaptureRect*)>;

  static constexpr int kMaxOutputWidth = 2560;
  static constexpr int kMaxOutputHeight = 1440;
  static constexpr int kFrameBuffers = 3;
  static constexpr int kMonitorWaitMs = 200;
  static constexpr int kRepeatMs = 1000;

  ScreenRecoder(std::shared_ptr<ScreenCapture> capture, const NotifierSlot* notify_window);
  virtual ~ScreenRecoder();
  ScreenRecoder(const ScreenRecoder&) = delete;
  ScreenRecoder& operator=(const ScreenRecoder&) = delete;

  void SetFrameCallback(FrameCallback callback) { frameCallback_ = std::move(callback); }
  void SetMonitorSource(MonitorSource source) { monitorSource_ = std::move(source); }

  // One capture run on the calling (cast) thread; the caller sets `run` to 1 first.
  int CaptureLoop();
  // Ends the running pass at once (StopCasting).
  void StopRun();

  // Re-reads the source size and recomputes the output size.
  void UpdateOutputSize();
  // Upper bound of the output size (CastSession::SetCaptureSize).
  void SetConfiguredSize(int width, int height);
  // fps = min(fps, 30); true when the rate changed.
  bool SetFps(int fps);
  int GetOutputWidth() const;
  int GetOutputHeight() const;
  int CaptureWidth() const;
  int CaptureHeight() const;
  int ConfiguredWidth() const;
  int ConfiguredHeight() const;
  int Fps() const { return fps_.load(); }
  int IntervalMs() const { return intervalMs_.load(); }
  // How long a still source goes without a picture (kRepeatMs; tests shorten it).
  void SetRepeatMs(int ms) { repeatMs_ = ms; }

  // The output size for a source: even sides, aspect kept, within the configured size and
  // 2560x1440. An empty source gives 0x0.
  static void ComputeOutputSize(int capture_width, int capture_height, int configured_width,
                                int configured_height, int* out_width, int* out_height);

  std::atomic<int> capturing{0};
  std::atomic<uint8_t> run{0};
  std::atomic<int> qualityMode{0};
  std::atomic<int> extendCopy{0};
  std::atomic<int> monitorWidth{0};
  std::atomic<int> monitorHeight{0};

 private:
  enum class SourceKind { kScreen, kMonitor, kWindow };
  // One picture in flight: in pixels of its own, or in one of the source's own pictures
  // (own >= 0), read in place.
  struct FrameBuffer {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    int own = -1;
    const uint8_t* data = nullptr;  // the grabbed picture, rows of stride bytes
    int stride = 0;
  };

  SourceKind CurrentKind() const;
  // The current rectangle of a source; false when it is gone (window) or missing (monitor).
  bool QuerySource(SourceKind kind, unsigned long window, CaptureRect* rect);
  void ApplySourceRect(SourceKind kind, const CaptureRect& rect);
  int WaitWhileEmpty(SourceKind kind, unsigned long window);
  int RunPasses(SourceKind kind, unsigned long window, const CaptureRect& rect);
  bool OtherSourceChosen(SourceKind kind, unsigned long window) const;
  bool SourceChanged(SourceKind kind, unsigned long window, const CaptureRect& rect,
                     int* result);
  // The extended mode switched since the run began, with the second output done.
  bool ExtendSwitched() const;
  // One pass of a source that reports its changes: wait for a free buffer and for a
  // change (or the repeat), then grab. False when the run ends with *result.
  bool ChangeDrivenPass(SourceKind kind, unsigned long window, const CaptureRect& rect,
                        Clock::time_point* next_grab, Clock::time_point* repeat_due,
                        bool* grab_now, int* result);
  // Grabs into a free buffer (or drops the picture when none is free): kOk when a picture
  // went to the converter.
  GrabResult CaptureOne();
  // Asks the converter to hand its last picture to the callback again; false when it has
  // none of the current output size.
  bool RepeatLastPicture();
  void WindowVanished();
  // Sleeps up to `ms`; returns early when the run is stopped.
  void SleepWhileRunning(int ms);
  void SleepUntilWhileRunning(Clock::time_point when);
  // Waits until the converter gave a buffer back; false when the run stopped.
  bool WaitForFreeBuffer();

  // Sets up the pool; the source's own pictures serve as buffers when it has enough.
  // False when the converter thread could not be started.
  bool Start(int width, int height, int own_pictures);
  void Stop();
  void ConverterThread();
  // Converter thread: false when the callback refused the picture (the run ends).
  bool ConvertAndDeliver(const FrameBuffer& buffer);
  bool DeliverLast();

  // One X connection serves the cast thread and UpdateOutputSize's callers (the windows):
  // every use of the capture goes through captureLock_.
  std::mutex captureLock_;
  std::shared_ptr<ScreenCapture> capture_;
  const NotifierSlot* notifyWindow_;
  FrameCallback frameCallback_;
  MonitorSource monitorSource_;

  mutable std::mutex sizeLock_;  // the sizes below
  int outputWidth_ = -1;
  int outputHeight_ = -1;
  int captureWidth_ = 1920;
  int captureHeight_ = 1080;
  int configuredWidth_ = 1920;
  int configuredHeight_ = 1080;

  std::atomic<int> fps_{20};
  std::atomic<int> intervalMs_{50};
  std::atomic<int> repeatMs_{kRepeatMs};

  std::mutex lock_;  // the buffer lists and the wake-ups
  std::condition_variable readyEvent_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<FrameBuffer>> pool_;
  std::deque<FrameBuffer*> freeBuffers_;
  std::deque<FrameBuffer*> readyBuffers_;
  std::vector<uint8_t> scratch_;  // the converter's I420 at the capture size
  // The converter's last picture, handed over again on request (under lock_: the flags
  // and sizes; the pixels are the converter's own).
  std::vector<uint8_t> output_;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  bool repeatRequested_ = false;
  std::thread converterThread_;
};

}  // namespace tolvane
