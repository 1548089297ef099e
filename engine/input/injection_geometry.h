#pragma once

namespace tolvane {

// The sizes the panel's touches are mapped with. Screen positions are root-window
// pixels; neither the primary monitor nor the extended (virtual) monitor need sit where
// the other's edge is: each carries its own origin.
struct InjectionGeometry {
  int outputWidth = 0, outputHeight = 0;    // W x H: the picture the panel sees
  int captureWidth = 0, captureHeight = 0;  // CW x CH: what is captured
  int monitorWidth = 0, monitorHeight = 0;  // MW x MH: the extended monitor
  int primaryX = 0, primaryY = 0;           // the primary monitor's origin in the root
  int primaryWidth = 0, primaryHeight = 0;  // SW x SH
  int monitorX = 0, monitorY = 0;           // the extended monitor's origin in the root
};

// Where the injector asks for the current geometry, once per event: the capture and
// display code provide it.
class InjectionGeometrySource {
 public:
  virtual ~InjectionGeometrySource() = default;
  virtual InjectionGeometry Current() = 0;
};

}  // namespace tolvane
