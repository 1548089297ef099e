#include "engine/companions/presentation_watcher.h"

#include <algorithm>

#include "engine/companions/presentation_program.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/settings.h"
#include "platform/sys/thread_start.h"

namespace tolvane {
namespace {
constexpr std::chrono::milliseconds kFlagCheck{50};
}

PresentationWatcher::PresentationWatcher(std::atomic<uint8_t>* stopRequest, Hooks hooks,
                                         std::chrono::milliseconds period)
    : stopRequest_(stopRequest), hooks_(std::move(hooks)), period_(period) {
  if (!hooks_.isPresentation) programs_ = settings::PresentationPrograms();
}

PresentationWatcher::~PresentationWatcher() { Stop(); }

bool PresentationWatcher::Start() {
  std::lock_guard<std::mutex> start(start_mutex_);
  {
    // The thread decides to end under this lock, so a running one sees the restart.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_.load()) {
      restart_ = true;
      return true;
    }
  }
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  restart_ = false;
  finished_ = false;
  if (StartThread(thread_, [this] { Run(); }, "presentation")) return true;
  finished_ = true;
  return false;
}

void PresentationWatcher::Stop() {
  std::lock_guard<std::mutex> start(start_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PresentationWatcher::Sleep() {
  const auto deadline = std::chrono::steady_clock::now() + period_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (Continue()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, kFlagCheck);
    wake_.wait_for(lock, step, [this] { return stop_.load(); });
  }
}

int PresentationWatcher::CurrentState() {
  int pid = 0;
  if (!hooks_.foregroundFullScreen || !hooks_.foregroundFullScreen(&pid)) return 0;
  const bool presentation =
      hooks_.isPresentation ? hooks_.isPresentation(pid) : IsPresentationProcess(pid, programs_);
  return presentation ? 1 : 0;
}

void PresentationWatcher::Run() {
  int state = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!Continue()) {
        finished_ = true;
        return;
      }
    }
    if (restart_.exchange(false)) state = 0;
    const int now = CurrentState();
    if (now != state) {
      state = now;
      uint8_t record[4];
      wire::WriteLe32(record, static_cast<uint32_t>(state));
      if (hooks_.send) hooks_.send(MSG_PRESENTATION_STATE, record, sizeof record);
    }
    Sleep();
  }
}

}  // namespace tolvane
