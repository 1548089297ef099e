/*
 * Opens a connection to $DISPLAY of its own and reads the default screen's size. Through RandR's
 * current screen resources it then lists the size of every mode on the primary output, or on the
 * first connected output when none is primary. The connection is closed before returning.
 */
#include "platform/x11/primary_output_modes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tolvane {
PrimaryOutputModes QueryPrimaryOutputModes() {
  PrimaryOutputModes out;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return out;
  const int screen = DefaultScreen(d);
  out.screenWidth = DisplayWidth(d, screen);
  out.screenHeight = DisplayHeight(d, screen);
  const Window root = RootWindow(d, screen);
  int event_base = 0, error_base = 0;
  XRRScreenResources* res =
      XRRQueryExtension(d, &event_base, &error_base) ? XRRGetScreenResourcesCurrent(d, root)
                                                     : nullptr;
  if (res != nullptr) {
    RROutput output = XRRGetOutputPrimary(d, root);
    // A primary output is used as set, connected or not; the loop below runs only when there is
    // none or its info cannot be read.
    XRROutputInfo* info = output != None ? XRRGetOutputInfo(d, res, output) : nullptr;
    for (int i = 0; info == nullptr && i < res->noutput; ++i) {
      XRROutputInfo* candidate = XRRGetOutputInfo(d, res, res->outputs[i]);
      // Outputs that are not connected are freed at once; the one kept is freed after its modes
      // are read.
      if (candidate != nullptr && candidate->connection == RR_Connected) {
        info = candidate;
      } else if (candidate != nullptr) {
        XRRFreeOutputInfo(candidate);
      }
    }
    if (info != nullptr) {
      for (int m = 0; m < info->nmode; ++m) {
        // Each of the output's mode ids is looked up among the screen's modes. Sizes are not
        // merged, so two modes of the same size each add an entry.
        for (int j = 0; j < res->nmode; ++j) {
          if (res->modes[j].id == info->modes[m])
            out.modes.emplace_back(res->modes[j].width, res->modes[j].height);
        }
      }
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(res);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace tolvane
