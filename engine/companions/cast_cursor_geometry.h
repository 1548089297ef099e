#pragma once

#include <mutex>

#include "engine/companions/cursor_geometry.h"
#include "platform/x11/display_config.h"

namespace tolvane {

class DisplayManager;
class ScreenRecoder;

// The cursor thread's view of what is cast, read from the recorder, the display manager
// and the engine globals. The primary and virtual monitors' places are taken by the cast
// thread at each capture run (NewRun), since reading them asks the X server; a monitor
// that moves restarts the capture. The virtual monitor's present
// size is the display manager's, which the capture refreshes on every picture; the width
// the capture size was taken at is the recorder's.
class CastCursorGeometry : public CursorGeometrySource {
 public:
  explicit CastCursorGeometry(const ScreenRecoder& recorder);
  CastCursorGeometry(const ScreenRecoder& recorder, DisplayManager& displays)
      : recorder_(recorder), displays_(displays) {}

  // Cast thread, before each capture run.
  void NewRun();

  CursorGeometry Current() override;
  bool ConsumeRestarted() override;

 private:
  const ScreenRecoder& recorder_;
  DisplayManager& displays_;
  std::mutex mutex_;
  Rect primary_;
  Rect monitor_;  // empty while the virtual monitor is off or missing
  bool restarted_ = false;
};

}  // namespace tolvane
