#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tolvane {

struct ProcessGlobals;

// The lock file that tells a second start apart from the first: "<dir>/tolvane.lock".
inline constexpr const char* kInstanceLockName = "tolvane";

struct EntryHooks {
  // Whether the USB dongle is attached; asked only when nothing else chose the mode.
  std::function<bool()> dongle_present;
  // Runs the UI thread until the main window quits; `dongle_mode` picks the window.
  // Returns the program's exit code.
  std::function<int(bool dongle_mode)> run_main_thread;
  // Lock file that stands for the instance event; defaults under $XDG_RUNTIME_DIR.
  std::string lock_path;
  std::string executable_path;  // defaults to /proc/self/exe
  // How long a second start looks for the running one's window (it may still be coming).
  std::chrono::milliseconds raise_wait{15000};
};

// The program's entry: single instance first (a second start asks the running one for
// its window and returns 0 without building the engine; 1, said on stderr, when there is
// no window to ask), then the engine, process set-up, the transport mode and the UI
// thread; stops any cast when it returns. 0 after a normal run, 1 without an X display.
int RunEntryPoint(const std::string& command_line, ProcessGlobals& globals, EntryHooks hooks);

// Hooks for the real program.
EntryHooks DefaultEntryHooks();

}  // namespace tolvane
