#pragma once

namespace tolvane {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size of the window that shows the panel's screen (panelW x panelH) on a primary screen
// of screenW x screenH: fitted to the screen, then three quarters of its width when landscape,
// 11/12 (7/8 below 960 lines) of its height when portrait; both even. Applied to its own
// result it gives the same size.
PictureSize ViewerSize(int panelW, int panelH, int screenW, int screenH);

}  // namespace tolvane
