#pragma once

#include <mutex>

#include "engine/companions/cursor_geometry.h"

namespace tolvane {

class ScreenRecoder;

// The cursor thread's view of what is cast, read from the recorder and the engine
// globals. The primary monitor's place is taken by the cast thread at each capture run
// (NewRun), since reading it asks the X server.
class CastCursorGeometry : public CursorGeometrySource {
 public:
  explicit CastCursorGeometry(const ScreenRecoder& recorder) : recorder_(recorder) {}

  // Cast thread, before each capture run.
  void NewRun();

  CursorGeometry Current() override;
  bool ConsumeRestarted() override;

 private:
  const ScreenRecoder& recorder_;
  std::mutex mutex_;
  int primaryX_ = 0, primaryY_ = 0, primaryWidth_ = 0, primaryHeight_ = 0;
  bool restarted_ = false;
};

}  // namespace tolvane
