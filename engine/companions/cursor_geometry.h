#pragma once

namespace tolvane {

// What the cursor's position is measured against, as the capture and display code see
// it at this moment. Positions are root-window pixels; neither the primary monitor nor
// the extended (virtual) monitor need sit where the other's edge is: each has its origin.
struct CursorGeometry {
  int primaryX = 0, primaryY = 0;
  int primaryWidth = 0, primaryHeight = 0;  // the screen size of a desktop cast
  unsigned long window = 0;                 // the captured window, 0 when none
  int captureWidth = 0, captureHeight = 0;  // its client size while a window is captured
  bool extend = false;                      // the extended monitor is cast
  int virtualWidth = 0, virtualHeight = 0;  // the virtual monitor's size now
  int monitorWidth = 0;                     // its width when the capture size was taken
  int monitorX = 0, monitorY = 0;           // its origin in the root
};

// Provided by the capture and display code; read from the cursor thread every pass, so
// Current() must be cheap and must not allocate.
class CursorGeometrySource {
 public:
  virtual ~CursorGeometrySource() = default;
  virtual CursorGeometry Current() = 0;
  // True once after each restart of the capture (the screen size may have changed);
  // reading clears it.
  virtual bool ConsumeRestarted() = 0;
};

}  // namespace tolvane
