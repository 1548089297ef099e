#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/primary_screen.h"

namespace tolvane {
namespace {

// Two monitors on the one wide test screen; the primary one is what the viewer sizes to.
class TwoMonitors {
 public:
  explicit TwoMonitors(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
    Add("TV_LEFT", 0, 1280, 1024, False);
    Add("TV_RIGHT", 1280, 1920, 1080, True);
    XSync(d_, False);
  }
  ~TwoMonitors() {
    XRRDeleteMonitor(d_, root_, XInternAtom(d_, "TV_LEFT", False));
    XRRDeleteMonitor(d_, root_, XInternAtom(d_, "TV_RIGHT", False));
    XSync(d_, False);
  }

 private:
  void Add(const char* name, int x, int w, int h, Bool primary) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d_, 0);
    m->name = XInternAtom(d_, name, False);
    m->primary = primary;
    m->x = x;
    m->y = 0;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    XRRSetMonitor(d_, root_, m);
    XRRFreeMonitors(m);
  }
  Display* d_;
  Window root_;
};

TEST(PrimaryScreen, WholeScreenWhenOneMonitor) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const ScreenExtent e = QueryPrimaryScreenSize();
  EXPECT_EQ(e.width, DisplayWidth(d, DefaultScreen(d)));
  EXPECT_EQ(e.height, DisplayHeight(d, DefaultScreen(d)));
  XCloseDisplay(d);
}

TEST(PrimaryScreen, PrimaryMonitorNotTheDesktop) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  {
    TwoMonitors monitors(d);
    const ScreenExtent e = QueryPrimaryScreenSize();
    EXPECT_EQ(e.width, 1920);
    EXPECT_EQ(e.height, 1080);
  }
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tolvane
