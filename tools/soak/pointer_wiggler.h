#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane::soak {

// Moves the X pointer around a circle on a connection of its own, so a cast always has
// cursor positions to send.
class PointerWiggler {
 public:
  explicit PointerWiggler(std::chrono::milliseconds step) : step_(step) {}
  ~PointerWiggler() { Stop(); }
  PointerWiggler(const PointerWiggler&) = delete;
  PointerWiggler& operator=(const PointerWiggler&) = delete;

  // False when $DISPLAY cannot be opened.
  bool Start();
  void Stop();

 private:
  void Run(void* display);

  const std::chrono::milliseconds step_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tolvane::soak
