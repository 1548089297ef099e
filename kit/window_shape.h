#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_region cairo_region_t;

namespace tolvane {

// Gives a top-level window rounded corners (the layout's roundcorner) through the X
// Shape extension, kept at every size. Without a compositor this is the only way the
// corners show the desktop behind them.
void KitShapeRoundWindow(GtkWidget* window, int round_x, int round_y);

// The region of a width x height rectangle with elliptic corners of radii rx, ry, one
// band of rows at a time. The caller destroys it.
cairo_region_t* KitRoundedRegion(int width, int height, int rx, int ry);

}  // namespace tolvane
