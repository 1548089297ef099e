/*
 * Builds a rounded-rectangle region out of one-pixel rows at the corners plus one rectangle for
 * the middle, and shapes a GTK window with it. KitShapeRoundWindow keeps the radii on the heap,
 * tied to a size-allocate handler whose destroy notify frees them, so every new allocation
 * reshapes the window at its new size.
 */
#include "kit/window_shape.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace tolvane {
namespace {

struct Radii {
  int x, y;
};

void OnAllocate(GtkWidget* window, GdkRectangle* area, gpointer data) {
  const auto* r = static_cast<const Radii*>(data);
  cairo_region_t* region = KitRoundedRegion(area->width, area->height, r->x, r->y);
  gtk_widget_shape_combine_region(window, region);
  cairo_region_destroy(region);
}

}  // namespace

cairo_region_t* KitRoundedRegion(int width, int height, int rx, int ry) {
  cairo_region_t* region = cairo_region_create();
  if (width <= 0 || height <= 0) return region;
  // Radii are limited to half of each side; for example, a height of 6 with ry 5 gives ry 3.
  rx = std::clamp(rx, 0, width / 2);
  ry = std::clamp(ry, 0, height / 2);
  if (rx == 0 || ry == 0) {
    const cairo_rectangle_int_t all{0, 0, width, height};
    cairo_region_union_rectangle(region, &all);
    return region;
  }
  for (int y = 0; y < ry; ++y) {
    // How far the ellipse's edge is inset at the middle of this row.
    const double dy = (ry - y - 0.5) / ry;
    const int inset = static_cast<int>(std::lround(rx * (1.0 - std::sqrt(std::max(0.0, 1.0 - dy * dy)))));
    const cairo_rectangle_int_t top{inset, y, width - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{inset, height - 1 - y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  // This band covers rows ry to height − ry − 1. It is empty when height equals 2·ry.
  const cairo_rectangle_int_t middle{0, ry, width, height - 2 * ry};
  cairo_region_union_rectangle(region, &middle);
  return region;
}

void KitShapeRoundWindow(GtkWidget* window, int round_x, int round_y) {
  if (round_x <= 0 || round_y <= 0) return;
  auto* radii = new Radii{round_x, round_y};
  g_signal_connect_data(window, "size-allocate", G_CALLBACK(OnAllocate), radii,
                        [](gpointer p, GClosure*) { delete static_cast<Radii*>(p); },
                        GConnectFlags(0));
}

}  // namespace tolvane
