// Popup menus under the test X server: shown at a point, closed by Escape, by a click
// outside and by a click on an item, whose handler still finds the open menu's controls.
#include <gtest/gtest.h>

#include <iostream>

#include "kit/kit_menu.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::ScreenRect;

class Menus : public KitX11Test {
 protected:
  void OpenForm() {
    auto* form = new DemoForm(&log_, "demo.xml");
    id_ = form->Create(0, "Vantor");
    ASSERT_NE(id_, 0u);
    KitCenterWindow(id_);
    KitShowWindow(id_, true, true);
  }

  // Shows the menu at (x, y) and waits until it is on screen.
  KitMenuHandle ShowMenu(int x, int y) {
    KitMenuHandle handle;
    OnUi([&] {
      KitMenu* menu = KitMenuConstruct();
      EXPECT_TRUE(menu->ShowAt("menu", "menu.xml", x, y));
      handle = menu->Handle();
      // The hidden item stays hidden; the check box ignores the pointer.
      EXPECT_FALSE(KitIsControlVisible(menu->FindControl("item_hidden")));
      EXPECT_EQ(menu->FindControl("no_such_item"), nullptr);
      KitAttachClickHandler(menu->FindControl("item_about"), [this, handle](const KitEventArgs&) {
        KitMenu* open = handle.get();
        // Still on screen, not only still in memory.
        const bool found = open != nullptr && open->FindControl("option_audio_sw") != nullptr &&
                           gtk_widget_get_visible(open->window());
        item_log_.push_back(found ? "about: menu open" : "about: menu gone");
        return true;
      });
    });
    EXPECT_TRUE(WaitMapped([&] {
      KitMenu* m = handle.get();
      return m != nullptr ? m->window() : nullptr;
    }));
    return handle;
  }

  bool WaitClosed(const KitMenuHandle& handle) {
    return WaitUntil([&] { return !handle && !KitMenu::Current(); });
  }

  DemoLog log_;
  KitWindowId id_ = 0;
  std::vector<std::string> item_log_;  // UI thread
};

TEST_F(Menus, OpensAtAPointAndClosesOnEscapeOutsideClickAndItemClick) {
  Run([&] { OpenForm(); },
      [&] {
        ASSERT_TRUE(WaitUntil([&] {
          KitForm* f = KitFindForm(id_);
          return f != nullptr && gtk_widget_get_mapped(GTK_WIDGET(f->gtk_window()));
        }));
        // Escape.
        KitMenuHandle menu = ShowMenu(200, 150);
        ASSERT_TRUE(menu);
        const ScreenRect r = RectOf([&] { return menu.get()->window(); });
        EXPECT_EQ(r.x, 200);
        EXPECT_EQ(r.y, 150);
        EXPECT_EQ(r.width, 160);
        OnUi([&] { EXPECT_EQ(KitMenu::Current().get(), menu.get()); });
        std::cout << "screenshot: " << Screenshot(r, "kit_menu.png") << std::endl;
        Key(XK_Escape);
        EXPECT_TRUE(WaitClosed(menu));

        // A click outside, on our own main window.
        menu = ShowMenu(200, 150);
        ASSERT_TRUE(menu);
        int x = 0, y = 0;
        OnUi([&] {
          gtk_window_get_position(KitFindForm(id_)->gtk_window(), &x, &y);
        });
        Click(x + 210, y + 150);
        EXPECT_TRUE(WaitClosed(menu));
        OnUi([&] { EXPECT_TRUE(item_log_.empty()); });

        // A click on an item: its handler runs while the menu is open, then it closes.
        menu = ShowMenu(300, 200);
        ASSERT_TRUE(menu);
        const ScreenRect about = RectOf([&] { return menu.get()->FindControl("item_about"); });
        Click(about.cx(), about.cy());
        EXPECT_TRUE(WaitClosed(menu));
        OnUi([&] { EXPECT_EQ(item_log_, std::vector<std::string>{"about: menu open"}); });

        // The check box in an element ignores the pointer: the click is the element's.
        menu = ShowMenu(300, 200);
        ASSERT_TRUE(menu);
        OnUi([&] {
          KitMenu* m = menu.get();
          GtkWidget* check = m->FindControl("option_audio_sw");
          KitAttachClickHandler(m->FindControl("item_audio"), [this, check](const KitEventArgs& e) {
            item_log_.push_back("audio: " + e.senderName);
            KitSelectOption(check, !KitIsOptionSelected(check), true);
            return true;
          });
          KitAttachClickHandler(check, [this](const KitEventArgs&) {
            item_log_.push_back("the check box took the click");
            return true;
          });
          KitAttachSelectHandler(check, [this](const KitEventArgs&) {
            item_log_.push_back("audio on");
            return true;
          });
        });
        const ScreenRect box = RectOf([&] { return menu.get()->FindControl("option_audio_sw"); });
        Click(box.cx(), box.cy());
        EXPECT_TRUE(WaitClosed(menu));
        OnUi([&] {
          EXPECT_EQ(item_log_, (std::vector<std::string>{"about: menu open", "audio: item_audio",
                                                          "audio on"}));
        });
      });
}

TEST_F(Menus, AMenuNearTheScreenEdgeStaysOnTheScreen) {
  Run([&] { OpenForm(); },
      [&] {
        const int width = DisplayWidth(d_, 0), height = DisplayHeight(d_, 0);
        KitMenuHandle menu = ShowMenu(width - 10, height - 10);
        ASSERT_TRUE(menu);
        const ScreenRect r = RectOf([&] { return menu.get()->window(); });
        EXPECT_LE(r.x + r.width, width);
        EXPECT_LE(r.y + r.height, height);
        Key(XK_Escape);
        EXPECT_TRUE(WaitClosed(menu));
      });
}

}  // namespace
}  // namespace tolvane
