#pragma once

#include <mutex>

#include "engine/companions/cursor_geometry.h"

namespace tolvane {

class DisplayManager;
class ScreenRecoder;

// The cursor thread's view of what is cast, read from the recorder, the display manager
// and the engine globals. The primary monitor's place is taken by the cast thread at each
// capture run (NewRun), since reading it asks the X server. The virtual monitor's present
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
  int primaryX_ = 0, primaryY_ = 0, primaryWidth_ = 0, primaryHeight_ = 0;
  bool restarted_ = false;
};

}  // namespace tolvane
