#pragma once

#include <functional>
#include <string>

namespace tolvane {

struct ProcessGlobals;

// Names that identify a running instance.
inline constexpr const char* kInstanceEventName = "VorletEvent";
inline constexpr const char* kRaiseWindowTitle = "Vorlet";

struct EntryHooks {
  // Whether the USB dongle is attached; asked only when nothing else chose the mode.
  std::function<bool()> dongle_present;
  // Runs the UI thread until the main window quits; `dongle_mode` picks the window.
  // Returns the program's exit code.
  std::function<int(bool dongle_mode)> run_main_thread;
  // Lock file that stands for the instance event; defaults under $XDG_RUNTIME_DIR.
  std::string lock_path;
  std::string executable_path;  // defaults to /proc/self/exe
};

// The program's entry: single instance, process set-up, the transport mode, then the UI
// thread; stops any cast when it returns. 0 after a normal run and for a second start,
// 1 without an X display.
int RunEntryPoint(const std::string& command_line, ProcessGlobals& globals, EntryHooks hooks);

// Hooks for the real program.
EntryHooks DefaultEntryHooks();

}  // namespace tolvane
