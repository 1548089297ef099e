#pragma once

#include <memory>

#include "engine/audio_caster.h"
#include "engine/cast_hooks.h"
#include "engine/presentation_watcher.h"
#include "platform/x11/foreground_window.h"

namespace tolvane {

class CastSession;

// The threads that go with a cast besides the picture: the system-audio thread and the
// slide-show watcher, wired to the session's links. Its Hooks() are the session's
// default CastHooks. (The cursor thread joins them once a geometry source exists.)
class CastCompanions {
 public:
  explicit CastCompanions(CastSession& session);
  ~CastCompanions();  // stops and joins both threads
  CastCompanions(const CastCompanions&) = delete;
  CastCompanions& operator=(const CastCompanions&) = delete;

  CastHooks Hooks();

 private:
  ForegroundWindowProbe probe_;  // presentation thread only
  AudioCaster audio_;
  PresentationWatcher presentation_;
};

}  // namespace tolvane
