#pragma once

#include <cstdint>
#include <string>

#include "kit/form.h"

namespace tolvane {

// A text slot holding this keeps the skin's own text in its control.
inline constexpr const char* keepTextMarker = "***---***";

// The window name every box, tip and toast carries.
inline constexpr const char* kDialogWindowName = "Dialog";
// WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX; kept for the record only.
inline constexpr uint32_t kDialogStyle = 0x00CE0000u;

// Base of the modal boxes and tips: created and shown over an owner by RunModal, closed
// through the kit. UI thread only. Every box deletes itself when its window goes.
class ModalForm : public KitForm {
 public:
  // Creates the window over `owner`, then holds the owner (it takes no input until this
  // box begins to close, however many boxes are stacked over it), centres the box and
  // shows it with the focus. Without a live owner the box is only centred on its monitor
  // and shown. When the window cannot be made the box is deleted, nothing is shown and
  // the owner is left as it was; false then.
  bool RunModal(KitWindowId owner);

 protected:
  // Escape in the box: the default is a close request, as the window's close button.
  virtual void OnEscape();
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
};

// A label's (or button's) text, or a rich edit's; replaces any text id the control had.
// Nothing for null or other controls.
void SetControlText(GtkWidget* control, const std::string& text);
// Whether the control is of this layout kind ("Label", "Button", "Progress", ...).
bool IsControlKind(GtkWidget* control, const char* kind);
// Labels, buttons, options and check boxes (each is a label with more to it).
bool IsLabelLike(GtkWidget* control);

}  // namespace tolvane
