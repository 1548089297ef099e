#include "app/main_thread.h"

#include <signal.h>

#include "platform/sys/trace.h"

namespace tolvane {

namespace {
sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void RunMainThread(bool dongle_mode) {
  Trace("main thread: %s mode, headless until SIGINT/SIGTERM", dongle_mode ? "dongle" : "network");
  sigset_t set = TerminationSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace tolvane
