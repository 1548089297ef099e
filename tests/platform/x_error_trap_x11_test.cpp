// The trap beside the process's one Xlib error handler, with others setting it too (GDK
// does at its start, SDL hands errors back to the handler it replaced): a trap traps what
// is ours whoever holds the handler, and whatever is not ours reaches the handler that
// was there before, except that a resource another program can take away is gone, which
// ends nothing.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <cairo-xlib.h>

#include <cstdlib>
#include <functional>

#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

int others_errors = 0;
XErrorHandler replaced = nullptr;

// Counts what reaches it, as GDK's handler would judge it.
int OthersHandler(Display*, XErrorEvent*) {
  ++others_errors;
  return 0;
}

// Hands every error back to the handler it replaced, as SDL's does.
int HandsBack(Display* d, XErrorEvent* e) {
  ++others_errors;
  return replaced != nullptr ? replaced(d, e) : 0;
}

class XErrorTrapTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    others_errors = 0;
  }
  void TearDown() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  // A request about a window that is not there.
  void Fail() { XMapWindow(d_, 0x3fffff7); }
  // A request no window's going explains (a window without a size).
  void FailOtherwise() { XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 0, 0, 0, 0, 0); }

  Display* d_ = nullptr;
};

TEST_F(XErrorTrapTest, TrapsItsOwnAfterAnotherTookTheHandlerAndPassesOnTheRest) {
  { XErrorTrap first(d_); }  // ours was in first, as at the program's start
  XSetErrorHandler(OthersHandler);  // then another took it, as GDK does

  // An error before a trap began is not the trap's: the handler before ours judges it.
  FailOtherwise();
  XErrorTrap trap(d_);
  EXPECT_EQ(others_errors, 1) << "an error from before the trap was not passed on";
  EXPECT_FALSE(trap.Failed()) << "the trap counted an error from before it began";
  Fail();
  EXPECT_TRUE(trap.Failed());
  EXPECT_EQ(trap.last_error_code(), BadWindow);
  EXPECT_EQ(others_errors, 1) << "our error went to the other handler";

  // Traps nest: an error counts in the innermost.
  XErrorTrap outer(d_);
  {
    XErrorTrap inner(d_);
    Fail();
    EXPECT_TRUE(inner.Failed());
  }
  EXPECT_FALSE(outer.Failed()) << "the inner trap's error was counted twice";
  EXPECT_EQ(others_errors, 1);
  XSetErrorHandler(nullptr);
}

// On a connection a trap has seen, outside every trap: an error that says a resource
// another program can take away is gone (its window, or what the server dropped with the
// window) ends nothing; any other reaches the handler before ours, to be judged there.
TEST_F(XErrorTrapTest, OutsideTrapsOnlyWhatAnotherProgramCanTakeAwayEndsNothing) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  int damage_event = 0, damage_error = 0;
  ASSERT_TRUE(XDamageQueryExtension(d_, &damage_event, &damage_error));
  // Another program's window, with a pixmap, a damage watch and a picture of ours on it.
  const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  const Pixmap p = XCreatePixmap(other, w, 4, 4, DefaultDepth(other, DefaultScreen(other)));
  XSync(other, False);
  const Damage damage = XDamageCreate(d_, w, XDamageReportNonEmpty);
  // Cairo draws on a window through a picture of it, as GTK's drawing does.
  cairo_surface_t* surface =
      cairo_xlib_surface_create(d_, w, DefaultVisual(d_, DefaultScreen(d_)), 10, 10);
  cairo_t* cr = cairo_create(surface);
  auto draw = [&] {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_surface_flush(surface);
  };
  draw();
  { XErrorTrap seen(d_); }
  XSetErrorHandler(OthersHandler);
  XFreePixmap(other, p);
  XDestroyWindow(other, w);  // and the server drops the watch and the picture with it
  XSync(other, False);

  struct Case {
    const char* what;
    std::function<void()> request;
    int passed_on;
  } cases[] = {
      {"a window", [&] { XMapWindow(d_, w); }, 0},
      {"a drawable", [&] {
         XCopyArea(d_, w, DefaultRootWindow(d_), DefaultGC(d_, DefaultScreen(d_)), 0, 0, 1, 1, 0, 0);
       }, 0},
      {"a pixmap", [&] { XFreePixmap(d_, p); }, 0},
      {"a damage watch", [&] { XDamageDestroy(d_, damage); }, 0},
      {"a picture", draw, 0},
      {"a cursor, which no other program frees", [&] { XFreeCursor(d_, 0x3fffff7); }, 1},
      {"a window without a size", [&] { FailOtherwise(); }, 1},
  };
  for (const Case& c : cases) {
    others_errors = 0;
    c.request();
    XSync(d_, False);
    EXPECT_EQ(others_errors, c.passed_on) << c.what;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  XSync(d_, False);
  XSetErrorHandler(nullptr);
  XCloseDisplay(other);
}

// Outside every trap, a window that is gone ends nothing (another program destroyed it,
// maybe one of ours, while requests about it were on their way); anything else reaches
// the handler before ours, to be judged as it judges it.
TEST_F(XErrorTrapTest, OutsideTrapsAGoneWindowEndsNothingAndTheRestIsPassedOn) {
  XSetErrorHandler(OthersHandler);
  XErrorTrap::ClaimHandler();
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Window ours = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 10, 10, 0, 0, 0);
  XSync(d_, False);
  XDestroyWindow(other, ours);  // as xdotool windowclose does
  XSync(other, False);
  XMapWindow(d_, ours);
  XClearWindow(d_, ours);
  Fail();
  XSync(d_, False);
  EXPECT_EQ(others_errors, 0) << "an error about a gone window was passed on";
  FailOtherwise();
  XSync(d_, False);
  EXPECT_EQ(others_errors, 1);
  XCloseDisplay(other);
  XSetErrorHandler(nullptr);
}

// A handler that hands errors back to ours (which took over from it) does not bring them
// round for ever.
TEST_F(XErrorTrapTest, AHandlerThatHandsBackDoesNotLoop) {
  XSetErrorHandler(HandsBack);
  XErrorTrap::ClaimHandler();      // ours in front of it...
  replaced = XSetErrorHandler(HandsBack);  // ...and it in front of ours again
  XErrorTrap::ClaimHandler();
  FailOtherwise();
  XSync(d_, False);
  EXPECT_GE(others_errors, 1);
  XSetErrorHandler(nullptr);
  replaced = nullptr;
}

}  // namespace
}  // namespace tolvane
