#pragma once

namespace tolvane {

// The UI thread: loads the skin, shows the main window for the mode and runs the loop
// until the main window quits, or SIGINT or SIGTERM arrives. Without an X display it says
// so on stderr in one line and returns 1; else 0.
int RunMainThread(bool dongle_mode);

// Blocks SIGINT and SIGTERM in the calling thread (and in threads started after it), so
// that RunMainThread can take them with sigwait. Call first thing in main.
void BlockTerminationSignals();

}  // namespace tolvane
