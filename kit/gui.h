#pragma once

namespace tolvane {

// Opens GTK on $DISPLAY once per process and installs the kit's input filter (input
// to a disabled form is dropped before GTK sees it). False without a display; the kit
// then runs without windows.
bool KitInitGui();
bool KitGuiReady();

// The display scale in percent, read once when GTK opens (on the UI thread): GDK's
// window scale factor (GDK_SCALE or the desktop's setting) times Xft.dpi / 96 (96 when
// unset), rounded; 100 without a display. Thread-safe. The kit then pins GDK's own
// scale to 1 and scales layouts itself (see kit.h).
int KitDisplayScale();
// A length in layout units (96 per inch) in device pixels at the display scale.
int KitScaled(int value);

}  // namespace tolvane
