// The trap on the process's one Xlib error handler, with others setting it too (GDK does
// at its start, SDL hands errors back to the handler it replaced): a trap still traps
// what is ours, and whatever is not ours reaches the handler that was there before,
// except that a window is gone, which ends nothing.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdlib>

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

  XErrorTrap trap(d_);
  Fail();
  EXPECT_TRUE(trap.Failed());
  EXPECT_EQ(trap.last_error_code(), BadWindow);
  EXPECT_EQ(others_errors, 0) << "our error went to the other handler";

  // An error before a trap began is not the trap's: the handler before ours judges it.
  XErrorTrap outer(d_);
  {
    XErrorTrap inner(d_);
    Fail();
    EXPECT_TRUE(inner.Failed());
  }
  EXPECT_FALSE(outer.Failed()) << "the inner trap's error was counted twice";
  XSetErrorHandler(nullptr);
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
