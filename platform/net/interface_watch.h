#pragma once

namespace tolvane {

// Hears the kernel announce changes to network links and IPv4 addresses (rtnetlink), so
// that a loop with nothing to do can sleep until an interface comes or goes.
class InterfaceWatch {
 public:
  enum class Wait { kChanged, kTimeout, kWoken };

  InterfaceWatch();
  ~InterfaceWatch();
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

  // False when the kernel's announcements cannot be heard; Wait then only times out or
  // wakes.
  bool IsOpen() const { return fd_ >= 0; }
  // Until a change (the announcements waiting are consumed), the time-out, or a readable
  // `wake_fd` (when >= 0, left unread).
  Wait WaitForChange(int timeout_ms, int wake_fd = -1);

 private:
  void Drain();

  int fd_ = -1;
};

}  // namespace tolvane
