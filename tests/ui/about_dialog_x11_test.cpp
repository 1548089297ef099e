// The About dialog over a main window under the test X server: what it shows, that only
// its own button closes it, and the owner held until then.
#include <gtest/gtest.h>

#include "app/app_utilities.h"
#include "tests/ui/dialog_x11_harness.h"
#include "ui/dui_message_box.h"
#include "ui/dui_sys_about_dialog.h"

namespace tolvane {
namespace {

using test::DialogTest;

TEST(VersionText, FourUnsignedFields) {
  EXPECT_EQ(VersionToString(0x0100DA00u), "1.0.218.0");
  EXPECT_EQ(VersionToString(0xC8010203u), "200.1.2.3");
  EXPECT_EQ(VersionToString(0xFFFFFFFFu), "255.255.255.255");
}

class AboutDialog : public DialogTest {
 protected:
  KitWindowId Open() {
    KitWindowId id = 0;
    OnUi([&] {
      ShowAboutDialog(owner_, GetAppVersion());
      id = FormOfClass("MsgBox");
    });
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(WaitShown(id));
    return id;
  }
};

TEST_F(AboutDialog, ShowsTheVersionAndOnlyItsOwnButtonClosesIt) {
  RunWithOwner([&] {
    const KitWindowId id = Open();
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(Control(id, "title")), "About");
      EXPECT_EQ(KitGetLabelText(Control(id, "label_current_version")), "version:1.0.218.0");
      EXPECT_TRUE(KitIsControlVisible(Control(id, "layout_about")));
      for (const char* hidden : {"layout_need_update", "layout_downloading",
                                 "layout_checking_wait", "layout_downloadfail"}) {
        EXPECT_FALSE(KitIsControlVisible(Control(id, hidden))) << hidden;
      }
      EXPECT_EQ(KitGetLabelText(Control(id, "btn_yes")), "OK");
    });
    Shot(id, "ui_about.png");
    // Neither the window's close request, Escape nor the kit's close from elsewhere
    // takes it down, and the owner stays held all the while.
    RequestClose(id);
    Key(XK_Escape);
    OnUi([&] { KitCloseWindow(id, 0); });
    Settle();
    Settle();
    OnUi([&] {
      ASSERT_NE(KitFindForm(id), nullptr);
      EXPECT_FALSE(KitFindForm(id)->closing());
      EXPECT_FALSE(KitIsWindowEnabled(owner_)) << "a kept dialog still holds its owner";
    });
    ClickControl(id, "btn_yes");
    ASSERT_TRUE(WaitGone(id));
    EXPECT_TRUE(OwnerEnabled());
    EXPECT_TRUE(WaitUntil([&] {
      return gtk_window_is_active(KitFindForm(owner_)->gtk_window()) == TRUE;
    })) << "the owner has the focus again";
  });
}

TEST_F(AboutDialog, TheBaseBoxAppliesItsTextSlotsAndClosesOnRequest) {
  RunWithOwner([&] {
    KitWindowId id = 0;
    OnUi([&] {
      auto* box = new DuiMessageBox("basic", "dialog_about.xml");
      box->titleText = "";            // hidden
      box->yesText = "Fine";          // set
      box->contentText = "Nowhere";   // the layout has no "content": nothing happens
      ASSERT_TRUE(box->RunModal(owner_));
      id = box->id();
    });
    ASSERT_TRUE(WaitShown(id));
    OnUi([&] {
      EXPECT_FALSE(KitIsControlVisible(Control(id, "title")));
      EXPECT_EQ(KitGetLabelText(Control(id, "btn_yes")), "Fine");
      EXPECT_EQ(KitGetLabelText(Control(id, "btn_no")), "Cancel") << "the marker keeps it";
    });
    EXPECT_FALSE(OwnerEnabled());
    RequestClose(id);  // the base lets a close request through
    ASSERT_TRUE(WaitGone(id));
    EXPECT_TRUE(OwnerEnabled());
  });
}

}  // namespace
}  // namespace tolvane
