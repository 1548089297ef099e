#pragma once

namespace tolvane {

// The UI thread: loads the skin, shows the main window for the mode and runs the loop
// until the main window quits. Until the window kit lands this runs headless and
// returns on SIGINT or SIGTERM.
void RunMainThread(bool dongle_mode);

// Blocks SIGINT and SIGTERM in the calling thread (and in threads started after it), so
// that RunMainThread can take them with sigwait. Call first thing in main.
void BlockTerminationSignals();

}  // namespace tolvane
