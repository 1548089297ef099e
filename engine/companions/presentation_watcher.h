#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cast/cast_flags.h"

namespace tolvane {

// Tells the panel whether a full-screen slide show is in front: once a period it asks
// whether the foreground window covers the screen and belongs to a presentation
// program, and sends MSG_PRESENTATION_STATE (u32 little-endian, 1 or 0) on each change.
// Ends when the engine's stopRequest is set.
//
// There is only ever one thread: starting a running watcher makes it start over from
// "no slide show" (so a new cast hears of one already in front) instead of adding a
// second thread that would repeat every change.
class PresentationWatcher {
 public:
  struct Hooks {
    PanelSendFn send;  // by transport mode (SendToReceiver)
    // The foreground window covers the screen; its process id goes to the argument.
    std::function<bool(int* pid)> foregroundFullScreen;
    // Whether the process is a presentation program; empty: its executable or kernel
    // name is on the presentation-program setting.
    std::function<bool(int pid)> isPresentation;
  };
  static constexpr std::chrono::milliseconds kPeriod{1000};

  // The flag's owner must outlive the watcher.
  PresentationWatcher(std::atomic<uint8_t>* stopRequest, Hooks hooks,
                      std::chrono::milliseconds period = kPeriod);
  ~PresentationWatcher();
  PresentationWatcher(const PresentationWatcher&) = delete;
  PresentationWatcher& operator=(const PresentationWatcher&) = delete;

  // False when the system refused the thread.
  bool Start();
  void Stop();
  bool running() const { return !finished_.load(); }

 private:
  void Run();
  bool Continue() const { return !stop_.load() && stopRequest_->load() == 0; }
  void Sleep();
  int CurrentState();

  std::atomic<uint8_t>* stopRequest_;
  Hooks hooks_;
  std::vector<std::string> programs_;
  std::chrono::milliseconds period_;

  std::mutex start_mutex_;  // serialises Start and Stop
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> restart_{false};
  std::atomic<bool> finished_{true};
  std::thread thread_;
};

}  // namespace tolvane
