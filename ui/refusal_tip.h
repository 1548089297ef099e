#pragma once

#include <functional>

#include "kit/window_messages.h"

namespace tolvane {

// The handler the main window installs with WindowEngine::SetRefusalTipHandler: called
// on the panel link's thread with the tip's string id, it posts to the UI thread, which
// shows a TVMirrorTipForm with that text over `mainWindow`. Nothing is shown once the
// main window has gone.
std::function<void(const char* string_id)> MakeRefusalTipHandler(KitWindowId mainWindow);

}  // namespace tolvane
