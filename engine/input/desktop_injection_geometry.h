#pragma once

#include <mutex>

#include "engine/cast/screen_recoder.h"
#include "engine/displays/display_manager.h"
#include "engine/input/injection_geometry.h"

namespace tolvane {

// The injector's geometry on this desktop: the cast's picture and capture sizes from the
// screen recorder, the extended monitor and the primary monitor from the display manager.
// The monitors' places are read once and again on each Refresh (a display change), so a
// touch costs no round trip to the X server. While the extended monitor is not attached
// its place is taken as right of the primary.
class DesktopInjectionGeometry : public InjectionGeometrySource {
 public:
  DesktopInjectionGeometry(ScreenRecoder& recorder, DisplayManager& displays);
  InjectionGeometry Current() override;
  // The monitor layout changed.
  void Refresh();

 private:
  ScreenRecoder& recorder_;
  DisplayManager& displays_;
  std::mutex mutex_;
  Rect primary_;
  Rect monitor_;  // empty while the extended monitor is not attached
};

}  // namespace tolvane
