#include "engine/companions/cast_cursor_geometry.h"

#include "engine/displays/display_manager.h"
#include "engine/base/engine_states.h"
#include "engine/cast/screen_recoder.h"

namespace tolvane {

CastCursorGeometry::CastCursorGeometry(const ScreenRecoder& recorder)
    : CastCursorGeometry(recorder, Displays()) {}

void CastCursorGeometry::NewRun() {
  Rect primary, monitor;
  const bool known = displays_.PrimaryMonitorRect(&primary);
  if (!displays_.VirtualMonitorRect(&monitor)) monitor = Rect{};
  std::lock_guard<std::mutex> lock(mutex_);
  if (known) primary_ = primary;
  monitor_ = monitor;
  restarted_ = true;
}

CursorGeometry CastCursorGeometry::Current() {
  CursorGeometry g;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    g.primaryX = primary_.x;
    g.primaryY = primary_.y;
    g.primaryWidth = primary_.width;
    g.primaryHeight = primary_.height;
    ExtendedMonitorOrigin(primary_, monitor_, &g.monitorX, &g.monitorY);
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
