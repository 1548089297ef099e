#include "engine/companions/cast_cursor_geometry.h"

#include "engine/displays/display_manager.h"
#include "engine/base/engine_states.h"
#include "engine/cast/screen_recoder.h"

namespace tolvane {

CastCursorGeometry::CastCursorGeometry(const ScreenRecoder& recorder)
    : CastCursorGeometry(recorder, Displays()) {}

void CastCursorGeometry::NewRun() {
  Rect primary;
  const bool known = displays_.PrimaryMonitorRect(&primary);
  std::lock_guard<std::mutex> lock(mutex_);
  if (known) {
    primaryX_ = primary.x;
    primaryY_ = primary.y;
    primaryWidth_ = primary.width;
    primaryHeight_ = primary.height;
  }
  restarted_ = true;
}

CursorGeometry CastCursorGeometry::Current() {
  CursorGeometry g;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    g.primaryX = primaryX_;
    g.primaryY = primaryY_;
    g.primaryWidth = primaryWidth_;
    g.primaryHeight = primaryHeight_;
  }
  const int share = Engine().shareType.load();
  g.extend = recorder_.extendCopy.load() != 0 || share == SHARE_EXTEND;
  g.window = !g.extend && share == SHARE_WINDOW ? Engine().sourceWindow.load() : 0;
  g.captureWidth = recorder_.CaptureWidth();
  g.captureHeight = recorder_.CaptureHeight();
  g.virtualWidth = displays_.monitorWidth();
  g.virtualHeight = displays_.monitorHeight();
  g.monitorWidth = recorder_.monitorWidth.load();
  return g;
}

bool CastCursorGeometry::ConsumeRestarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool was = restarted_;
  restarted_ = false;
  return was;
}

}  // namespace tolvane
