#pragma once

#include <glib-object.h>

typedef struct _GtkWidget GtkWidget;

namespace tolvane {

// GTK treats a widget's size request as a minimum: a long or wrapping text inside asks for
// more and widens the control and every box and window around it. Layouts mean their
// width and height exactly, so the kit's controls and windows are made from subclasses of
// the GTK types that report a set size request as their natural size (the minimum stays
// GTK's; unset dimensions keep GTK's own measure). UI thread only.

// The subclass of `base` (one per base type, registered on first use).
GType KitExactSizeType(GType base);
// A new widget of that subclass, properties as for g_object_new.
GtkWidget* KitNewExactSize(GType base, const char* first_property = nullptr, ...);

}  // namespace tolvane
