#pragma once

// What a main window shows once the window it cast was closed by its program: the toast
// that says so, Desktop chosen, and the window neither chosen nor in the list.
// UI thread. Include after <gtest/gtest.h>.
#include "kit/form.h"
#include "kit/kit_control.h"
#include "ui/basic_form.h"

namespace tolvane::test {

inline void ExpectDesktopChosenAfterWindowGone(BasicForm* form, KitWindowId toast,
                                               unsigned long gone) {
  EXPECT_EQ(KitGetLabelText(KitFindControlByName(KitFindForm(toast), "label_content")),
            "The cast ended: the shared window was closed\n"
            "Desktop is chosen for the next cast");
  EXPECT_TRUE(KitIsOptionSelected(KitFindControlByName(form, "share_content_desktop")));
  EXPECT_FALSE(KitIsOptionSelected(KitFindControlByName(form, "share_content_window")));
  EXPECT_EQ(form->selectedWindow(), 0u);
  for (const WindowItem& item : form->windowItemProvider()->Entries()) {
    EXPECT_NE(item.hWnd, gone) << "the closed window stayed in the list";
  }
}

}  // namespace tolvane::test
