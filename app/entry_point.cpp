#include "app/entry_point.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_utilities.h"
#include "app/main_thread.h"
#include "app/mode_choice.h"
#include "app/process_globals.h"
#include "platform/sys/instance_lock.h"
#include "platform/sys/system_info.h"
#include "platform/sys/trace.h"
#include "kit/x11_windows.h"

namespace tolvane {
namespace {

// A second start does only this: the running instance brings its main window back,
// also from the tray or when minimised. The window shows and raises itself: a hidden
// window is not the window manager's to map, and only its owner knows its state. A
// first start may not have made its window yet, so it is looked for a while. False when
// there was none to ask.
bool RaiseRunningInstance(const std::string& main_window_title, std::chrono::milliseconds wait) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const auto end = std::chrono::steady_clock::now() + wait;
  int asked = 0;
  while ((asked = KitSendRaiseRequestByTitle(d, main_window_title)) == 0 &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Trace("second start: asked %d window(s) titled %s to come back", asked,
        main_window_title.c_str());
  XCloseDisplay(d);
  return asked > 0;
}

}  // namespace

EntryHooks DefaultEntryHooks() {
  EntryHooks hooks;
  hooks.dongle_present = [] {
    CastSession* session = CastSession::Get();
    return session != nullptr && session->hidClient.FindDongle(nullptr);
  };
  hooks.run_main_thread = [](bool dongle_mode) { return RunMainThread(dongle_mode); };
  return hooks;
}

int RunEntryPoint(const std::string& command_line, ProcessGlobals& globals, EntryHooks hooks) {
  InstanceLock lock;
  const std::string lock_path =
      hooks.lock_path.empty() ? InstanceLock::DefaultPath(kInstanceLockName) : hooks.lock_path;
  if (lock.Acquire(lock_path) == InstanceLock::Result::kAlreadyRunning) {
    if (RaiseRunningInstance(globals.mainWindowTitle, hooks.raise_wait)) return 0;
    // Nothing to bring back: the running one is stuck, or on another display.
    std::fprintf(stderr,
                 "tolvane: another Tolvane holds %s but shows no window to bring back; "
                 "end it first\n",
                 lock_path.c_str());
    return 1;
  }
  // A failed lock (unwritable folder) runs without single-instance protection.

  // Only a first start builds the engine: its start-up repairs act on the user's session.
  globals.StartEngine();

  // Sends to a peer that went away must fail with EPIPE, not end the process.
  signal(SIGPIPE, SIG_IGN);

  globals.tileLayout = 1;
  globals.paths.resourceRoot = "resources_vantor/";
  globals.paths.fontFile = "fonts/SourceHanSansCN-Regular.ttf";

  // Before the mode choice, as the engine expects; it dials only while a dongle is open.
  globals.castSession->StartDongleSideChannel();

  const std::string exe =
      hooks.executable_path.empty() ? ExecutablePath() : hooks.executable_path;
  const int mode = ChooseTransportMode(command_line, exe, hooks.dongle_present);
  globals.castSession->SetInitialTransportMode(mode);
  Trace("start-up: transport mode %d", mode);

  if (mode == TRANSPORT_DONGLE && !globals.castSession->WatchDongleDevices()) {
    Trace("start-up: no udev, dongle plug changes go unnoticed");
  }
  int rc = 0;
  if (hooks.run_main_thread) rc = hooks.run_main_thread(mode == TRANSPORT_DONGLE);

  globals.castSession->StopCasting(0);
  // The engine ends (and restores what it changed) before a second start may begin.
  globals.EndEngine();
  return rc;
}

}  // namespace tolvane
