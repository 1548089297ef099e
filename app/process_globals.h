#pragma once

#include <memory>
#include <string>

#include "app/engine_host.h"

namespace tolvane {

// Skin paths the UI thread loads from; the entry point replaces the root and the font.
struct ResourcePaths {
  std::string resourceRoot = "resources/";
  std::string languageFolder = "lang/en_US";
  std::string themeFolder = "themes/default";
  std::string fontFile;
};

// Virtual-monitor device record: empty until the display code fills it.
struct VirtualMonitorRecord {
  std::string deviceName, deviceString, deviceId, deviceKey, monitorName, monitorId;
};

// The program's process-wide objects, built in this order at the start of main and
// destroyed in reverse at its end, after every thread they own has been stopped and
// joined (nothing here starts a thread from a static initialiser). Members are
// declared in construction order; C++ destroys them in reverse.
//
// The engine alone is built later, by StartEngine once this start holds the instance
// lock: its construction repairs what a crashed run left (the default speaker), which a
// second start must not do under the running instance.
struct ProcessGlobals {
  VirtualMonitorRecord virtualMonitor;                          // 1
  // 2: the engine with every part it owns; its session is the process's CastSession.
  std::unique_ptr<EngineHost> engine;
  CastSession* castSession = nullptr;
  ResourcePaths paths;                                          // 5 (BuildSwitches: Engine())
  std::string mainWindowTitle = "Vantor";                       // 6
  int tileLayout = 0;                                           // set to 1 by the entry point

  // Builds the engine (once).
  void StartEngine();
  // Stops and destroys the engine (every engine thread joined); the entry point calls it
  // while it still holds the single-instance lock.
  void EndEngine();

  static ProcessGlobals* Get();
  ProcessGlobals();
  ~ProcessGlobals();
  ProcessGlobals(const ProcessGlobals&) = delete;
  ProcessGlobals& operator=(const ProcessGlobals&) = delete;
};

}  // namespace tolvane
