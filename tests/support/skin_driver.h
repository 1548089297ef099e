#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/x11/top_level_window.h"
#include "tests/support/pointer_click.h"
#include "tests/support/test_values.h"

namespace tolvane::test {

// Works the program's windows (another process's) with real pointer and key input, where
// tools/skin-places, the program's own layout of its skin, puts each control.
class SkinDriver {
 public:
  SkinDriver(Display* d, std::string places) : d_(d), places_(std::move(places)) {}

  // Where control `name` of `layout` (after the visibility `changes`) lies, its centre in
  // the screen's pixels for `window`.
  bool PlaceOf(Window window, const std::string& layout, const std::string& changes,
               const std::string& name, int* x, int* y, int* w = nullptr, int* h = nullptr) {
    const std::string line =
        FirstLine("'" + places_ + "' " + layout + " " + changes + " " + name + " 2>/dev/null");
    int px = 0, py = 0, pw = 0, ph = 0;
    char found[128] = {};
    if (std::sscanf(line.c_str(), "%127s %d %d %d %d", found, &px, &py, &pw, &ph) != 5) {
      return false;
    }
    int ox = 0, oy = 0;
    Window child = 0;
    XTranslateCoordinates(d_, window, DefaultRootWindow(d_), 0, 0, &ox, &oy, &child);
    *x = ox + px + pw / 2;
    *y = oy + py + ph / 2;
    if (w != nullptr) *w = pw;
    if (h != nullptr) *h = ph;
    return true;
  }

  void Click(int x, int y) {
    PointerClick(d_, x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // False when skin-places knows no such control.
  bool ClickOn(Window window, const std::string& layout, const std::string& changes,
               const std::string& name) {
    int x = 0, y = 0;
    if (!PlaceOf(window, layout, changes, name, &x, &y)) return false;
    Click(x, y);
    return true;
  }

  void Key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }

  // Digits and dots (an address).
  void Type(const std::string& text) {
    for (char c : text) Key(c == '.' ? XK_period : XK_0 + (c - '0'));
  }

  // The program's shown window titled `title` (its main window "Vantor", its boxes
  // "Dialog"), waiting up to `limit`; 0 for none.
  Window ShownWindow(const std::string& title, std::chrono::milliseconds limit) {
    Window found = 0;
    Eventually(
        [&] {
          for (Window w : FindTopLevelWindowsByTitle(d_, title)) {
            if (Viewable(w)) found = w;
          }
          return found != 0;
        },
        limit);
    return found;
  }

  bool Viewable(Window w) {
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }

 private:
  static std::string FirstLine(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      pclose(p);
    }
    return out.substr(0, out.find('\n'));
  }

  Display* d_;
  std::string places_;
};

}  // namespace tolvane::test
