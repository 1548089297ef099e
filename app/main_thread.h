#pragma once

namespace tolvane {

// The UI thread: loads the skin, shows the main window for the mode and runs the loop
// until the main window quits, or SIGINT or SIGTERM arrives. Without a display it runs
// the loop with no window until one of those signals.
void RunMainThread(bool dongle_mode);

// Blocks SIGINT and SIGTERM in the calling thread (and in threads started after it), so
// that RunMainThread can take them with sigwait. Call first thing in main.
void BlockTerminationSignals();

}  // namespace tolvane
