#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <string>

#include "platform/x11/display_config.h"

namespace tolvane {

// DisplayConfig over a connection of its own to an X server with RandR 1.5. The connection
// is opened on first use (so the object can be built before X is reachable) and every call
// holds one lock, so the display code may be used from the UI thread, the capture thread and
// the second-output wait at once.
class XRandrDisplayConfig : public DisplayConfig {
 public:
  // `display_name` empty: $DISPLAY.
  explicit XRandrDisplayConfig(std::string display_name = "");
  ~XRandrDisplayConfig() override;
  XRandrDisplayConfig(const XRandrDisplayConfig&) = delete;
  XRandrDisplayConfig& operator=(const XRandrDisplayConfig&) = delete;

  bool ReadOutputs(std::vector<OutputState>* outputs) override;
  bool ReadMonitors(std::vector<MonitorState>* monitors) override;
  bool ReadScreenSize(int* width, int* height) override;
  bool EnableOutput(const std::string& name, int x, int y) override;
  bool DisableOutput(const std::string& name) override;
  bool ReadProviders(std::vector<ProviderState>* providers) override;
  bool SetProviderOutputSource(unsigned long sink, unsigned long source) override;

 private:
  Display* Connection();  // with mu_ held; nullptr when X or RandR 1.5 is missing

  std::mutex mu_;
  const std::string display_name_;
  Display* display_ = nullptr;
};

}  // namespace tolvane
