#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/cast/cast_flags.h"
#include "engine/companions/cursor_geometry.h"
#include "engine/companions/cursor_shape_buffer.h"
#include "platform/x11/cursor_source.h"

namespace tolvane {

// The cast's cursor thread. Once the capture has its first picture it polls the pointer
// every 10 ms and sends MSG_CURSOR_POSITION when it moves and MSG_CURSOR_SHAPE when the
// cursor changes. While panel touches keep arriving (touchInjected) it holds the capture
// at 10 frames per second and polls every 100 ms; the first quiet pass hands the rate
// back to the preset.
class CursorStreamer {
 public:
  struct Hooks {
    // Each may be empty. Position goes to panelOther (the connection's "other" channel)
    // and dongle; shape to panel and dongle. dongle wraps the message in an envelope and
    // does nothing while no dongle is open, in every transport mode.
    PanelSendFn panelOther;
    PanelSendFn panel;
    PanelSendFn dongle;
    // Waits up to the given time for the capture-started event; true when it came.
    std::function<bool(std::chrono::milliseconds)> waitCaptureStarted;
    // The recorder's rate: read it, force it (fps and interval written directly), and
    // give the preset's rate back (SetResolutionPreset(0, 0, currentPreset, 0)).
    std::function<int()> fps;
    std::function<void(int fps)> forceFps;
    std::function<void()> restoreRate;
  };
  struct Timing {
    std::chrono::milliseconds captureWait{30000};  // give up on a capture that never starts
    std::chrono::milliseconds settle{2000};
    std::chrono::milliseconds poll{10};
    std::chrono::milliseconds boostPoll{100};
  };
  static constexpr int kBoostFps = 10;

  // `source` may be nullptr (no desktop: only the touch boost runs); `geometry` may not.
  // The geometry source and the flags' owner must outlive the streamer.
  CursorStreamer(CastFlags flags, std::unique_ptr<CursorSource> source,
                 CursorGeometrySource* geometry, Hooks hooks, Timing timing);
  CursorStreamer(CastFlags flags, std::unique_ptr<CursorSource> source,
                 CursorGeometrySource* geometry, Hooks hooks)
      : CursorStreamer(flags, std::move(source), geometry, std::move(hooks), Timing{}) {}
  ~CursorStreamer();
  CursorStreamer(const CursorStreamer&) = delete;
  CursorStreamer& operator=(const CursorStreamer&) = delete;

  // One thread per cast: a thread still running is stopped and joined first. False when
  // the system refused the thread.
  bool Start();
  // Ends the thread (it also ends by itself when the cast ends) and joins it.
  void Stop();
  // The thread has returned (or was never started).
  bool finished() const { return finished_.load(); }

 private:
  void Run();
  bool WaitForCapture();
  bool Continue() const { return !stop_.load() && flags_.Casting(); }
  // Sleeps, cut short by Stop or the end of the cast; false when the thread should end.
  bool Sleep(std::chrono::milliseconds d);
  bool TouchBoost();
  void SendPosition(const CursorPoll& poll);
  void SendShape(const CursorPoll& poll);
  void SendBoth(const PanelSendFn& panel, uint16_t type, const uint8_t* data, size_t len);

  CastFlags flags_;
  std::unique_ptr<CursorSource> source_;
  CursorGeometrySource* geometry_;
  Hooks hooks_;
  Timing timing_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{true};
  std::thread thread_;

  // Cursor thread only.
  CursorShapeBuffer shape_;
  int refWidth_ = 0, refHeight_ = 0;
  int lastX_ = 0, lastY_ = 0;
  bool haveShape_ = false;
  unsigned long lastSerial_ = 0;
  bool boosted_ = false;
};

}  // namespace tolvane
