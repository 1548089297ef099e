#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/companions/audio_caster.h"
#include "engine/companions/cast_cursor_geometry.h"
#include "engine/cast/cast_hooks.h"
#include "engine/companions/cursor_streamer.h"
#include "engine/companions/presentation_watcher.h"
#include "platform/x11/foreground_window.h"

namespace tolvane {

class CastSession;

// The threads that go with a cast besides the picture: the system-audio thread, the
// cursor thread and the slide-show watcher, wired to the session's links and recorder.
// Its Hooks() are the session's default CastHooks.
class CastCompanions {
 public:
  explicit CastCompanions(CastSession& session);
  ~CastCompanions();  // stops and joins the threads
  CastCompanions(const CastCompanions&) = delete;
  CastCompanions& operator=(const CastCompanions&) = delete;

  CastHooks Hooks();
  // Told when a cast starts and stops carrying "BYOM-Media" to the panel; before the first
  // cast.
  void SetByomCarryHook(std::function<void(bool carrying)> hook) {
    audio_.SetByomCarryHook(std::move(hook));
  }
  // Told the speaker the user made the default during a cast; before the first cast.
  void SetUserPickHook(std::function<void(const std::string& sink, bool mediaStays)> hook) {
    audio_.SetUserPickHook(std::move(hook));
  }
  // Asked whether a sink is the default the user picked; before the first cast.
  void SetUserHoldsHook(std::function<bool(const std::string& sink)> hook) {
    audio_.SetUserHoldsHook(std::move(hook));
  }

 private:
  ForegroundWindowProbe probe_;  // presentation thread only
  AudioCaster audio_;
  PresentationWatcher presentation_;
  CastCursorGeometry geometry_;
  CursorStreamer cursor_;
};

}  // namespace tolvane
