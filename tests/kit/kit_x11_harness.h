#pragma once

// What the kit's X tests share: a UI loop running a setup on the UI thread and a driver
// on its own thread, calls onto the UI thread, and fake pointer and keyboard input.
// Include after <gtest/gtest.h> (Xlib's macros break gtest's headers).
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/form.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/image_cache.h"
#include "kit/kit_control.h"
#include "kit/kit_event.h"
#include "kit/language_table.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"

namespace tolvane::test {

using namespace std::chrono_literals;

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  int cx() const { return x + width / 2; }
  int cy() const { return y + height / 2; }
};

// Where a test loop's layouts come from: the kit's test fixtures on disk, or the
// program's own embedded skin.
enum class KitTestSkin { kFixtures, kEmbedded };

class KitTestLoop : public KitFrameworkThread {
 public:
  KitTestLoop(std::function<void()> setup, std::function<void()> drive,
              KitTestSkin skin = KitTestSkin::kFixtures)
      : KitFrameworkThread("MainThread"),
        setup_(std::move(setup)),
        drive_(std::move(drive)),
        skin_(skin) {}
  ~KitTestLoop() override {
    if (driver_.joinable()) driver_.join();
  }

 protected:
  void Init() override {
    ASSERT_TRUE(KitThreadRegistry::RegisterCurrentThread(kKitUiThreadId));
    ASSERT_TRUE(KitInitGui());
    ASSERT_TRUE(KitOpenSkinPackage(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KitReadSkinPackageEntry("resources_vantor/lang/en_US/gdstrings.ini", &bytes));
    KitLoadLanguageFromMemory(bytes.data(), bytes.size());
    ASSERT_TRUE(KitReadSkinPackageEntry("resources_vantor/fonts/SourceHanSansCN-Regular.ttf", &bytes));
    KitSetUsePrivateFonts(true);
    KitAddFontFromMemory(bytes.data(), bytes.size());
    if (skin_ == KitTestSkin::kFixtures) {
      KitCloseSkinPackage();  // the test layouts come from disk
      KitSetResourceRoot(std::string(TOLVANE_SOURCE_DIR) + "/tests/kit/fixtures");
    } else {
      KitSetResourceRoot("resources_vantor/themes/default/");
    }
    ASSERT_TRUE(KitLoadGlobalResources("global.xml"));
    setup_();
    driver_ = std::thread([this] {
      drive_();
      KitPostQuitMessage(0);
    });
  }
  void Cleanup() override {
    KitDestroyAllForms();
    KitClearImageCache();
    KitRemovePrivateFonts();
    KitReleaseAllFonts();
    KitCloseSkinPackage();
  }

 private:
  std::function<void()> setup_, drive_;
  const KitTestSkin skin_;
  std::thread driver_;
};

class KitX11Test : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    ReleaseHeldInput();
  }
  void TearDown() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  void Run(std::function<void()> setup, std::function<void()> drive) {
    KitTestLoop loop(std::move(setup), std::move(drive));
    loop.Run();
  }

  // From the driver thread: runs `fn` on the UI thread and waits for it.
  static void OnUi(std::function<void()> fn) {
    KitEvent done;
    ASSERT_TRUE(KitPostToUiThread([&] {
      fn();
      done.Signal();
    }));
    ASSERT_TRUE(done.TimedWait(10000));
  }

  // How long a wait for something that should happen goes on before it counts as failed:
  // the window manager and the X server share a loaded machine with other test runs and
  // can take seconds. Only a failing test waits this long.
  static constexpr std::chrono::seconds kWaitLimit{30};

  // From the driver thread: whether `pred` (asked on the UI thread) came true in time.
  static bool WaitUntil(std::function<bool()> pred) {
    return Poll([&] {
      bool ok = false;
      OnUi([&] { ok = pred(); });
      return ok;
    });
  }

  // Whether `pred`, asked on the calling thread, came true in time.
  static bool Poll(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // The newest form of a window class that is up and not closing; 0 when there is none.
  // UI thread.
  static KitWindowId OpenFormOf(const std::string& cls) {
    KitWindowId found = 0;
    for (KitWindowId id : KitAllForms()) {
      KitForm* f = KitFindForm(id);
      if (f != nullptr && f->WindowClassName() == cls && !f->closing()) found = id;
    }
    return found;
  }

  // Waits until `widget` is mapped, its window is on the screen, and it is drawn once.
  static bool WaitMapped(std::function<GtkWidget*()> widget) {
    const bool ok = WaitUntil([&] {
      GtkWidget* w = widget();
      return w != nullptr && gtk_widget_get_mapped(w) && OnScreen(gtk_widget_get_toplevel(w));
    });
    std::this_thread::sleep_for(300ms);
    OnUi([] {});
    return ok;
  }

  // Waits until a form of window class `windowClass` is open (not closing) and drawn; its
  // id, 0 when none came.
  static KitWindowId WaitForShownForm(const std::string& windowClass) {
    KitWindowId found = 0;
    const bool open = WaitUntil([&] { return (found = OpenFormOf(windowClass)) != 0; });
    if (!open || !WaitMapped([&] { return KitFormRootControl(KitFindForm(found)); })) return 0;
    return found;
  }

  // A control's rectangle on the screen (asked on the UI thread). A control just made or
  // just shown gets its place on a later layout pass, so this waits for it to be mapped
  // with a real size first; one that never gets there is read as it stands.
  static ScreenRect RectOf(std::function<GtkWidget*()> find) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool placed = false; !placed && std::chrono::steady_clock::now() < end;) {
      OnUi([&] {
        GtkWidget* w = find();
        placed = w != nullptr && gtk_widget_get_mapped(w) &&
                 gtk_widget_get_allocated_width(w) > 1 && gtk_widget_get_allocated_height(w) > 1;
      });
      if (!placed) std::this_thread::sleep_for(20ms);
    }
    ScreenRect r;
    OnUi([&] {
      GtkWidget* w = find();
      ASSERT_NE(w, nullptr);
      GtkWidget* top = gtk_widget_get_toplevel(w);
      GtkAllocation a{};
      gtk_widget_get_allocation(w, &a);
      int wx = 0, wy = 0, ox = 0, oy = 0;
      gtk_widget_translate_coordinates(w, top, 0, 0, &wx, &wy);
      gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
      r = ScreenRect{ox + wx, oy + wy, a.width, a.height};
    });
    return r;
  }

  void Move(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, 0);
    XSync(d_, False);
    Settle();
  }

  void Button(unsigned button, int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(d_, button, True, 0);
    XTestFakeButtonEvent(d_, button, False, 0);
    XSync(d_, False);
    Settle();
  }

  void Click(int x, int y) { Button(1, x, y); }

  void Key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    XSync(d_, False);
    Settle();
  }

  // The X server outlives each test: a key or button an earlier program left down (a
  // modifier makes the window manager take every click) is let go, and named.
  void ReleaseHeldInput() {
    char keys[32] = {};
    XQueryKeymap(d_, keys);
    for (int code = 8; code < 256; ++code) {
      if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(d_, static_cast<KeyCode>(code), 0, 0);
      const char* name = XKeysymToString(sym);
      std::fprintf(stderr, "key %s was held down before the test; released\n",
                   name != nullptr ? name : std::to_string(code).c_str());
      XTestFakeKeyEvent(d_, static_cast<unsigned>(code), False, 0);
    }
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    for (unsigned button = 1; button <= 5; ++button) {
      if ((mask & (Button1Mask << (button - 1))) == 0) continue;
      std::fprintf(stderr, "button %u was held down before the test; released\n", button);
      XTestFakeButtonEvent(d_, button, False, 0);
    }
    XSync(d_, False);
  }

  // UI thread: whether the server shows a window. GTK calls a window mapped once it has
  // asked for it; the window manager places and maps it later, under load much later.
  static bool OnScreen(GtkWidget* toplevel) {
    GdkWindow* w = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
    if (w == nullptr || !GDK_IS_X11_WINDOW(w)) return w != nullptr;
    XWindowAttributes a{};
    return XGetWindowAttributes(gdk_x11_display_get_xdisplay(gdk_window_get_display(w)),
                                gdk_x11_window_get_xid(w), &a) != 0 &&
           a.map_state == IsViewable;
  }

  // What a person would see at a screen point: the titled windows down to the deepest one
  // under it (for a failure's message).
  std::string WhatIsAt(int x, int y) {
    Window root = DefaultRootWindow(d_), at = root, child = None;
    std::string out;
    int wx = 0, wy = 0;
    while (XTranslateCoordinates(d_, root, at, x, y, &wx, &wy, &child) && child != None) {
      at = child;
      char* name = nullptr;
      if (XFetchName(d_, at, &name) && name != nullptr) {
        out += std::string(out.empty() ? "" : " > ") + "\"" + name + "\"";
        XFree(name);
      }
    }
    return (out.empty() ? "no titled window" : out) + " (window " + std::to_string(at) + ")";
  }

  // GTK has dispatched what the server sent before this.
  static void Settle() {
    std::this_thread::sleep_for(250ms);
    OnUi([] {});
  }

  // ARGB of a screen pixel.
  uint32_t Pixel(int x, int y) {
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return 0;
    const uint32_t v = static_cast<uint32_t>(XGetPixel(img, 0, 0)) | 0xFF000000u;
    XDestroyImage(img);
    return v;
  }

  // Writes a screen area to a PNG in the working directory; returns its path.
  std::string Screenshot(const ScreenRect& r, const std::string& name) {
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), r.x, r.y, r.width, r.height, AllPlanes,
                            ZPixmap);
    if (img == nullptr) return "";
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.width, r.height);
    cairo_surface_flush(s);
    unsigned char* out = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int row = 0; row < r.height; ++row) {
      auto* px = reinterpret_cast<uint32_t*>(out + row * stride);
      for (int col = 0; col < r.width; ++col) {
        px[col] = static_cast<uint32_t>(XGetPixel(img, col, row));
      }
    }
    cairo_surface_mark_dirty(s);
    char cwd[4096] = {0};
    const std::string path = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + name;
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    XDestroyImage(img);
    return path;
  }

  Display* d_ = nullptr;
};

// Colours closer than `tolerance` in each channel.
inline bool NearColour(uint32_t a, uint32_t b, int tolerance = 24) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

}  // namespace tolvane::test
