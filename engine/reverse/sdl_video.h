#pragma once

#include <atomic>
#include <mutex>

namespace tolvane {

// The right to use SDL's video and its event queue, which are process-wide: one viewer at
// a time holds it. SDL's video is started by the first holder and kept for the rest of the
// process, because SDL_Quit while another thread may still push an event is unsafe.
class SdlVideoLease {
 public:
  // Waits for the previous holder to let go; gives up when `cancel` turns true first.
  explicit SdlVideoLease(const std::atomic<bool>& cancel);
  ~SdlVideoLease() = default;
  SdlVideoLease(const SdlVideoLease&) = delete;
  SdlVideoLease& operator=(const SdlVideoLease&) = delete;

  // Held and SDL's video is up.
  bool Ready() const { return ready_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool ready_ = false;
};

}  // namespace tolvane
