#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/entry_point.h"
#include "app/main_thread.h"
#include "app/process_globals.h"
#include "platform/sys/allocator.h"

// Last: Xlib's macros must not reach our headers.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  tolvane::ConfigureAllocator();
  const tolvane::CommandLineRequest request = tolvane::ParseCommandLine(argc, argv);
  switch (request.action) {
    case tolvane::CommandLineRequest::Action::kHelp:
      std::fputs(tolvane::UsageText().c_str(), stdout);
      return 0;
    case tolvane::CommandLineRequest::Action::kVersion:
      std::printf("%s\n", tolvane::VersionText().c_str());
      return 0;
    case tolvane::CommandLineRequest::Action::kError:
      std::fprintf(stderr, "%s\n", request.error.c_str());
      return 2;
    case tolvane::CommandLineRequest::Action::kRun:
      break;
  }
  // Before any other Xlib call: the viewer (SDL), the window kit and XTest use Xlib from
  // different threads.
  XInitThreads();
  tolvane::BlockTerminationSignals();
  int rc = 0;
  {
    tolvane::ProcessGlobals globals;  // the engine comes up only once the instance lock is ours
    rc = tolvane::RunEntryPoint(request.line, globals, tolvane::DefaultEntryHooks());
  }  // every process global, and every thread it owns, is gone here
  return rc;
}
