#pragma once

#include "kit/form.h"

namespace tolvane {

// The kit's own reach into forms (not for forms themselves).
struct KitFormAccess {
  static KitForm* FromWidget(GtkWidget* window);
  static bool& Disabled(KitForm* f) { return f->disabled_; }
  static void MarkShown(KitForm* f) { f->shown_ = true; }
  // A form `owner` owns is modal (holding it) or not yet shown.
  static bool OwnerHeld(KitWindowId owner, bool count_unshown);
  static intptr_t Deliver(KitForm* f, unsigned message, uintptr_t wParam, intptr_t lParam,
                      const std::vector<uint8_t>* data);
  static void DestroyWindow(KitForm* f);
  // Another program destroyed the form's window: the form closes as by a close request
  // it cannot refuse.
  static void WindowGone(KitForm* f);
  static void CancelClose(KitForm* f);
  static void StartClose(KitForm* f, uintptr_t code);
  // One step of the close fade; true when it ended (and WM_CLOSE was delivered).
  static bool StepFade(KitForm* f);
  // Gives the owner back the input this modal form took, once.
  static void ReleaseOwner(KitForm* f);
};

}  // namespace tolvane
