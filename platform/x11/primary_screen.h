#pragma once

namespace tolvane {

struct ScreenExtent {
  int width = 0;
  int height = 0;
};

// Size of the primary monitor, not of the whole desktop (which spans every monitor): the
// XRandR primary monitor (else the first), else the primary output's CRTC (else the first
// active one), else the X screen. {0, 0} when $DISPLAY cannot be opened.
ScreenExtent QueryPrimaryScreenSize();

}  // namespace tolvane
