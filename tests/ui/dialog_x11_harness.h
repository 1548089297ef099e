#pragma once

// What the dialog tests share: the UI loop over the embedded skin package (the layouts,
// language and font the program ships), a main window to own the boxes, and helpers to
// find a box, press its buttons with the pointer and take its picture.
// Include after <gtest/gtest.h>.
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/form.h"
#include "kit/kit_control.h"
#include "kit/window_messages.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane::test {


// The main window's layout, standing in for the main window.
class OwnerForm : public KitForm {
 public:
  std::string WindowClassName() const override { return "OwnerForm"; }
  std::string LayoutFolder() const override { return "basic"; }
  std::string LayoutFile() const override { return "basic.xml"; }
};

class DialogTest : public KitX11Test {
 protected:
  // Runs `drive` on its own thread with the UI loop and a shown main window.
  void RunWithOwner(std::function<void()> drive) {
    KitTestLoop loop(
        [&] {
          auto* owner = new OwnerForm();
          owner_ = owner->Create(0, "Vantor");
          ASSERT_NE(owner_, 0u);
          KitCenterWindow(owner_);
          KitShowWindow(owner_, true, true);
        },
        [&] {
          ASSERT_TRUE(WaitMapped([&] { return KitFormRootControl(KitFindForm(owner_)); }));
          drive();
        },
        KitTestSkin::kEmbedded);
    loop.Run();
  }

  // The newest form of this window class (0 when none). UI thread.
  static KitWindowId FormOfClass(const std::string& cls) { return OpenFormOf(cls); }

  static GtkWidget* Control(KitWindowId window, const std::string& name) {
    return KitFindControlByName(KitFindForm(window), name);
  }

  bool WaitShown(KitWindowId window) {
    return WaitMapped([window] { return KitFormRootControl(KitFindForm(window)); });
  }
  bool WaitGone(KitWindowId window) {
    return WaitUntil([window] { return KitFindForm(window) == nullptr; });
  }

  bool OwnerEnabled() {
    bool enabled = false;
    OnUi([&] { enabled = KitIsWindowEnabled(owner_); });
    return enabled;
  }

  // Presses a control of a box with the pointer.
  void ClickControl(KitWindowId window, const std::string& name) {
    const ScreenRect r = RectOf([&] { return Control(window, name); });
    Click(r.cx(), r.cy());
  }

  // Clicks a control of a box that another box may cover (the kit's own click event).
  static void PressControl(KitWindowId window, const std::string& name) {
    OnUi([&] { KitRaiseEvent(Control(window, name), KitEventType::kClick); });
  }

  // The window's close request, as a window manager sends it (WM_DELETE_WINDOW).
  void RequestClose(KitWindowId window) {
    OnUi([&] {
      GdkEvent* e = gdk_event_new(GDK_DELETE);
      e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(
          GTK_WIDGET(KitFindForm(window)->gtk_window()))));
      e->any.send_event = TRUE;
      gtk_main_do_event(e);
      gdk_event_free(e);
    });
  }

  // Saves the window's picture in the working directory (for review).
  void Shot(KitWindowId window, const std::string& name) {
    Settle();
    const ScreenRect r = RectOf([&] { return KitFormRootControl(KitFindForm(window)); });
    std::cout << "screenshot: " << Screenshot(r, name) << std::endl;
  }

  KitWindowId owner_ = 0;
};

}  // namespace tolvane::test
