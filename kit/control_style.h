#pragma once

#include <string>

#include "kit/kit_control.h"

// How a control looks and takes the pointer: its painting (colour, images, state images,
// border, rounded corners) with cairo, its text and text colour, and the input that
// becomes click, hover and leave events. Kit-internal; UI thread.
namespace tolvane {

// Shows the text the control should show (its text id's, else its plain text).
void KitStyleUpdateText(KitControl* c);
// Puts the normal or disabled text colour on the text widget.
void KitStyleUpdateTextColour(KitControl* c);
// Swaps the CSS class that starts with `prefix` on `widget` for prefix + id.
void KitStyleSwapClass(GtkWidget* widget, std::string* current, const std::string& prefix,
                       const std::string& id);
// Connects painting and pointer input of a new control.
void KitStyleConnect(KitControl* c);

}  // namespace tolvane
