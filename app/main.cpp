#include <malloc.h>

#include <memory>

#include "app/entry_point.h"
#include "app/main_thread.h"
#include "app/mode_choice.h"
#include "app/process_globals.h"

// Last: Xlib's macros must not reach our headers.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  // Every cast and reverse run starts threads that allocate large buffers and free them
  // on stop; with glibc's arena per thread, freed memory piled up as resident memory over
  // hours of casts. With two arenas it stayed flat in the soak.
  mallopt(M_ARENA_MAX, 2);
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
