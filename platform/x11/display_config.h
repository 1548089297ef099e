#pragma once

#include <string>
#include <vector>

// The display layout as the X server's RandR extension sees it: outputs (connectors),
// the CRTCs that scan them out, and the monitors clients are told about. DisplayConfig is
// the seam between the display code and the server, so that the rules over a layout can be
// tested without one.
namespace tolvane {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
  bool Empty() const { return width <= 0 || height <= 0; }
};

struct OutputState {
  std::string name;        // RandR output name, e.g. "DUMMY1", "HDMI-1"
  bool connected = false;  // something is plugged in (virtual heads report it once enabled)
  unsigned long crtc = 0;  // CRTC scanning this output out; 0 when the output is off
  Rect geometry;           // the CRTC's rectangle in root coordinates when crtc != 0
  bool primary = false;
  bool has_modes = false;  // an enable needs at least one mode
  bool virtual_monitor = false;  // shows the EDID of our virtual monitor
  bool Active() const { return crtc != 0 && !geometry.Empty(); }
};

// A RandR 1.4 provider (a GPU, or a virtual display device such as evdi).
struct ProviderState {
  unsigned long id = 0;
  bool source_output = false;   // renders a screen whose outputs others may show
  bool sink_output = false;     // can show another provider's screen on its outputs
  bool virtual_monitor = false;  // one of its outputs shows our virtual monitor's EDID
};

struct MonitorState {
  std::string name;
  Rect geometry;
  bool primary = false;
};

class DisplayConfig {
 public:
  virtual ~DisplayConfig() = default;

  // Every output the server knows, connected or not, in the server's order. False when the
  // server cannot be asked (no connection, no RandR).
  virtual bool ReadOutputs(std::vector<OutputState>* outputs) = 0;
  // The active monitors (RandR 1.5 monitors). False when they cannot be read.
  virtual bool ReadMonitors(std::vector<MonitorState>* monitors) = 0;
  // Scans `name` out at (x, y) with its preferred mode (else its first), growing the screen
  // when the new rectangle does not fit. An output already on moves there in its mode.
  virtual bool EnableOutput(const std::string& name, int x, int y) = 0;
  // Turns `name` off and shrinks the screen to what is still shown.
  virtual bool DisableOutput(const std::string& name) = 0;
  // The whole screen (the root window) in pixels; false when it cannot be read.
  virtual bool ReadScreenSize(int* width, int* height) {
    (void)width;
    (void)height;
    return false;
  }
  // The providers; false when they cannot be read.
  virtual bool ReadProviders(std::vector<ProviderState>* providers) {
    (void)providers;
    return false;
  }
  // Lets `sink` show the screen that `source` renders (its outputs join the screen).
  virtual bool SetProviderOutputSource(unsigned long sink, unsigned long source) {
    (void)sink;
    (void)source;
    return false;
  }
};

}  // namespace tolvane
