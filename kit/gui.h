#pragma once

namespace tolvane {

// Opens GTK on $DISPLAY once per process and installs the kit's input filter (input
// to a disabled form is dropped before GTK sees it). False without a display; the kit
// then runs without windows.
bool KitInitGui();
bool KitGuiReady();

// The display scale in percent: the X screen's DPI over 96 (Xft.dpi when set), rounded;
// 100 without a display or when the DPI cannot be told.
int KitDisplayScale();

}  // namespace tolvane
