#include <memory>

#include "app/entry_point.h"
#include "app/main_thread.h"
#include "app/mode_choice.h"
#include "app/process_globals.h"
#include "platform/sys/allocator.h"

// Last: Xlib's macros must not reach our headers.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  tolvane::ConfigureAllocator();
  // Before any other Xlib call: the viewer (SDL), the window kit and XTest use Xlib from
  // different threads.
  XInitThreads();
  tolvane::BlockTerminationSignals();
  int rc = 0;
  {
    tolvane::ProcessGlobals globals;
    rc = tolvane::RunEntryPoint(tolvane::JoinCommandLine(argc, argv), globals,
                                tolvane::DefaultEntryHooks());
  }  // every process global, and every thread it owns, is gone here
  return rc;
}
