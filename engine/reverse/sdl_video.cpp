#include "engine/reverse/sdl_video.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <thread>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

std::mutex& Owner() {
  static std::mutex owner;
  return owner;
}

bool videoStarted = false;  // guarded by Owner()

bool StartVideo() {
  if (videoStarted) return true;
  // The program handles its own termination signals; SDL must not turn them into quits.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click that focuses the viewer is also meant for the panel.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // A picture drawn at another size than it came (a resized viewer) is filtered; point
  // sampling breaks the panel's text into jagged strokes.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    Trace("viewer: SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  videoStarted = true;
  return true;
}

}  // namespace

SdlVideoLease::SdlVideoLease(const std::atomic<bool>& cancel)
    : lock_(Owner(), std::defer_lock) {
  // Polled rather than a timed lock: libstdc++ times a lock with pthread_mutex_clocklock,
  // which the thread sanitizer does not see, so it took every unlock for a wrong one.
  while (!cancel.load()) {
    if (lock_.try_lock()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!lock_.owns_lock()) return;
  ready_ = StartVideo();
}

}  // namespace tolvane
