#pragma once

namespace tolvane {

// Opens GTK on $DISPLAY once per process and installs the kit's input filter (input
// to a disabled form is dropped before GTK sees it). False without a display; the kit
// then runs without windows.
bool KitInitGui();
bool KitGuiReady();

}  // namespace tolvane
