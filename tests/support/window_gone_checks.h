#pragma once

// What a main window shows once the window it cast was closed by its program: the toast
// that says so, Desktop chosen, and the window neither chosen nor in the list.
// UI thread. Include after <gtest/gtest.h>.
#include "kit/form.h"
#include "kit/kit_control.h"
#include "ui/basic_form.h"

namespace tolvane::test {

// The toast, Desktop chosen and no window chosen.
inline void ExpectDesktopChosenAfterWindowGone(BasicForm* form, KitWindowId toast) {
  EXPECT_EQ(KitGetLabelText(KitFindControlByName(KitFindForm(toast), "label_content")),
            "The cast ended: the shared window was closed\n"
            "Desktop is chosen for the next cast");
  EXPECT_TRUE(KitIsOptionSelected(KitFindControlByName(form, "share_content_desktop")));
  EXPECT_FALSE(KitIsOptionSelected(KitFindControlByName(form, "share_content_window")));
  EXPECT_EQ(form->selectedWindow(), 0u);
}

// The closed window is out of the list. Only for a list that read no windows since before
// the window closed (the user turned from its page back to the devices; the caller makes
// sure): a pass of the list's own would take the window out too, so only then does this
// tell that the form took it out when it learnt that the window was gone.
inline void ExpectClosedWindowRemovedFromIdleList(BasicForm* form, unsigned long gone) {
  for (const WindowItem& item : form->windowItemProvider()->Entries()) {
    EXPECT_NE(item.hWnd, gone) << "the closed window stayed in the list";
  }
}

}  // namespace tolvane::test
