#pragma once

namespace tolvane {

// The UI thread: loads the skin, shows the main window for the mode and runs the loop
// until the main window closes, SIGINT arrives, or SIGTERM or SIGHUP end the session.
// Without an X display it says so on stderr in one line and returns 1; a main layout that
// cannot load shows the failure box and returns 1; else 0.
int RunMainThread(bool dongle_mode);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and in threads started after
// it), so that RunMainThread's loop can take them through signalfds. Call first thing in
// main.
void BlockTerminationSignals();

}  // namespace tolvane
