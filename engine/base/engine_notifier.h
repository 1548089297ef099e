#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The engine's only way to reach the windows: post a window message to the main window.
// The window kit implements the notifier over its UI-thread queue; tests record.
namespace tolvane {

struct WindowMessage {
  unsigned message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  // A record carried by value (UWM_CAPTURE_SETTINGS), so the handler sees it exactly as
  // it was when posted even when the sender reuses its buffer at once.
  std::vector<uint8_t> data;
};

class EngineNotifier {
 public:
  virtual ~EngineNotifier() = default;
  // Posts and returns at once, from any thread; never waits for the handler.
  virtual void Post(WindowMessage message) = 0;
};

// The main-window handle as the engine holds it: set when the window's layout is ready
// and cleared when it goes; a post while none is set goes nowhere.
class NotifierSlot {
 public:
  void Set(std::shared_ptr<EngineNotifier> notifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    notifier_ = std::move(notifier);
  }
  void Clear() { Set(nullptr); }
  bool HasTarget() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifier_ != nullptr;
  }
  void Post(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0,
            std::vector<uint8_t> data = {}) const {
    std::shared_ptr<EngineNotifier> target;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      target = notifier_;
    }
    if (target) target->Post(WindowMessage{message, wParam, lParam, std::move(data)});
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EngineNotifier> notifier_;
};

}  // namespace tolvane
