// The windows the user may cast one of: the filter as a table, the merge of passes into
// the kept list, and a real pass over fixture windows under openbox.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/shareable_windows.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(ShareableWindow, TheFilterKeepsOtherProgramsApplicationWindows) {
  ClientWindowFacts normal;
  normal.window = 10;
  normal.pid = 4242;
  normal.mapped = true;
  normal.frameWidth = 300;
  normal.frameHeight = 200;
  normal.title = "Notes";
  struct Case {
    const char* what;
    void (*change)(ClientWindowFacts&);
    unsigned long selected;
    bool listed;
  } cases[] = {
      {"an application window", [](ClientWindowFacts&) {}, 0, true},
      {"our own", [](ClientWindowFacts& f) { f.pid = 77; }, 0, false},
      {"a dialog owned by another", [](ClientWindowFacts& f) { f.transientFor = 5; }, 0, false},
      {"neither shown nor minimised", [](ClientWindowFacts& f) { f.mapped = false; }, 0, false},
      {"untitled", [](ClientWindowFacts& f) { f.title.clear(); }, 0, false},
      {"fully transparent", [](ClientWindowFacts& f) { f.transparent = true; }, 0, false},
      {"a tool window or dock", [](ClientWindowFacts& f) { f.normalType = false; }, 0, false},
      {"off the task bar", [](ClientWindowFacts& f) { f.skipped = true; }, 0, false},
      {"minimised", [](ClientWindowFacts& f) { f.minimised = true; f.mapped = false; }, 0, false},
      {"minimised, being cast", [](ClientWindowFacts& f) { f.minimised = true; f.mapped = false; },
       10, true},
      {"50 wide", [](ClientWindowFacts& f) { f.frameWidth = 50; }, 0, false},
      {"50 high", [](ClientWindowFacts& f) { f.frameHeight = 50; }, 0, false},
      {"51 x 51", [](ClientWindowFacts& f) { f.frameWidth = f.frameHeight = 51; }, 0, true},
  };
  for (const auto& c : cases) {
    ClientWindowFacts f = normal;
    c.change(f);
    EXPECT_EQ(IsShareableWindow(f, 77, c.selected), c.listed) << c.what;
  }
}

TEST(ShareableWindow, PassesMergeIntoAListSortedByWindow) {
  std::vector<ShareableWindow> list;
  EXPECT_TRUE(MergeShareableWindows({{30, 100, 100, false, "C"}, {10, 100, 100, false, "A"}}, &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].window, 10u);
  EXPECT_EQ(list[1].window, 30u);
  // Same windows, one renamed and resized: no window came or went, the record follows.
  EXPECT_FALSE(MergeShareableWindows({{10, 120, 90, false, "A2"}, {30, 100, 100, false, "C"}}, &list));
  EXPECT_EQ(list[0].title, "A2");
  EXPECT_EQ(list[0].width, 120);
  EXPECT_EQ(list[0].height, 90);
  // One came, one went.
  EXPECT_TRUE(MergeShareableWindows({{20, 100, 100, false, "B"}, {30, 100, 100, false, "C"}}, &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "B");
  EXPECT_EQ(list[1].title, "C");
  EXPECT_TRUE(MergeShareableWindows({}, &list));
  EXPECT_TRUE(list.empty());
}

class ShareableWindowsX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_ == nullptr) return;
    for (Window w : made_) XDestroyWindow(d_, w);
    XCloseDisplay(d_);
  }

  Window Make(const char* title, int pid, const char* type = nullptr, bool map = true) {
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 240, 160, 0, 0,
                                         0x336699);
    XStoreName(d_, w, title);
    const long p = pid;
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&p), 1);
    if (type != nullptr) {
      const Atom t = XInternAtom(d_, type, False);
      XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&t), 1);
    }
    if (map) XMapWindow(d_, w);
    made_.push_back(w);
    return w;
  }

  bool Managed(Window w) {
    for (unsigned long c : ClientWindows(d_)) {
      if (c == w) return true;
    }
    return false;
  }

  Display* d_ = nullptr;
  std::vector<Window> made_;
};

TEST_F(ShareableWindowsX11, APassListsExactlyTheOtherProgramsWindows) {
  const int other = getpid() + 1;
  const Window first = Make("Fixture first", other);
  const Window minimised = Make("Fixture minimised", other);
  Make("Fixture tool", other, "_NET_WM_WINDOW_TYPE_UTILITY");
  Make("Fixture hidden", other, nullptr, false);
  Make("Fixture own", getpid());
  const Window second = Make("Fixture second", other);
  XSync(d_, False);
  for (int i = 0; i < 250 && !(Managed(first) && Managed(second) && Managed(minimised)); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(Managed(first) && Managed(second) && Managed(minimised)) << "openbox took none";
  XIconifyWindow(d_, minimised, DefaultScreen(d_));
  XSync(d_, False);
  ClientWindowFacts f;
  for (int i = 0; i < 250 && !(ReadClientWindow(d_, minimised, &f) && f.minimised); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(f.minimised);

  auto titles = [](const std::vector<ShareableWindow>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) {
      if (w.title.rfind("Fixture", 0) == 0) out.push_back(w.title);
    }
    return out;
  };
  std::vector<ShareableWindow> list;
  EXPECT_TRUE(EnumShareableWindows(d_, getpid(), 0, &list));
  EXPECT_EQ(titles(list), (std::vector<std::string>{"Fixture first", "Fixture second"}));
  for (const auto& w : list) {
    if (w.window == first) {
      EXPECT_GE(w.width, 240) << "the frame, decorations included";
      EXPECT_GE(w.height, 160);
    }
  }
  // The window being cast stays listed while minimised.
  EnumShareableWindows(d_, getpid(), minimised, &list);
  EXPECT_EQ(titles(list), (std::vector<std::string>{"Fixture first", "Fixture minimised",
                                                     "Fixture second"}));
}

}  // namespace
}  // namespace tolvane
