#include "engine/input/desktop_injection_geometry.h"

namespace tolvane {

DesktopInjectionGeometry::DesktopInjectionGeometry(ScreenRecoder& recorder,
                                                   DisplayManager& displays)
    : recorder_(recorder), displays_(displays) {
  Refresh();
}

void DesktopInjectionGeometry::Refresh() {
  Rect primary, monitor;
  const bool primary_known = displays_.PrimaryMonitorRect(&primary);
  if (!displays_.VirtualMonitorRect(&monitor)) monitor = Rect{};
  std::lock_guard<std::mutex> lock(mutex_);
  if (primary_known) primary_ = primary;
  monitor_ = monitor;
}

InjectionGeometry DesktopInjectionGeometry::Current() {
  InjectionGeometry g;
  g.outputWidth = recorder_.GetOutputWidth();
  g.outputHeight = recorder_.GetOutputHeight();
  g.captureWidth = recorder_.CaptureWidth();
  g.captureHeight = recorder_.CaptureHeight();
  g.monitorWidth = displays_.monitorWidth();
  g.monitorHeight = displays_.monitorHeight();
  std::lock_guard<std::mutex> lock(mutex_);
  g.primaryX = primary_.x;
  g.primaryY = primary_.y;
  g.primaryWidth = primary_.width;
  g.primaryHeight = primary_.height;
  ExtendedMonitorOrigin(primary_, monitor_, &g.monitorX, &g.monitorY);
  return g;
}

}  // namespace tolvane
