#include "kit/exact_size.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdarg>
#include <map>
#include <string>

namespace tolvane {
namespace {

GtkWidgetClass* Parent(GtkWidget* widget) {
  return GTK_WIDGET_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(widget)));
}

// The set request for one dimension, or -1.
int Requested(GtkWidget* widget, bool width) {
  int w = -1, h = -1;
  gtk_widget_get_size_request(widget, &w, &h);
  return width ? w : h;
}

// The natural size becomes the set size. The minimum stays GTK's: a box given less than
// its children's minimum cannot lay them out, and texts (ellipsised or wrapped) ask for
// little, so in practice both are the set size.
void Clamp(GtkWidget* widget, bool width, int* minimum, int* natural) {
  const int set = Requested(widget, width);
  if (set <= 0) return;
  *natural = std::max(set, *minimum);
}

void PreferredWidth(GtkWidget* widget, int* minimum, int* natural) {
  Parent(widget)->get_preferred_width(widget, minimum, natural);
  Clamp(widget, true, minimum, natural);
}

void PreferredHeight(GtkWidget* widget, int* minimum, int* natural) {
  Parent(widget)->get_preferred_height(widget, minimum, natural);
  Clamp(widget, false, minimum, natural);
}

void PreferredWidthForHeight(GtkWidget* widget, int height, int* minimum, int* natural) {
  Parent(widget)->get_preferred_width_for_height(widget, height, minimum, natural);
  Clamp(widget, true, minimum, natural);
}

void PreferredHeightForWidth(GtkWidget* widget, int width, int* minimum, int* natural) {
  Parent(widget)->get_preferred_height_for_width(widget, width, minimum, natural);
  Clamp(widget, false, minimum, natural);
}

void PreferredHeightAndBaseline(GtkWidget* widget, int width, int* minimum, int* natural,
                                int* minimum_baseline, int* natural_baseline) {
  Parent(widget)->get_preferred_height_and_baseline_for_width(widget, width, minimum, natural,
                                                              minimum_baseline,
                                                              natural_baseline);
  Clamp(widget, false, minimum, natural);
}

// The class starts as a copy of its parent's: only what the parent measures is replaced
// (GTK treats some of these as optional).
void ClassInit(gpointer klass, gpointer) {
  GtkWidgetClass* w = GTK_WIDGET_CLASS(klass);
  if (w->get_preferred_width) w->get_preferred_width = PreferredWidth;
  if (w->get_preferred_height) w->get_preferred_height = PreferredHeight;
  if (w->get_preferred_width_for_height) w->get_preferred_width_for_height = PreferredWidthForHeight;
  if (w->get_preferred_height_for_width) w->get_preferred_height_for_width = PreferredHeightForWidth;
  if (w->get_preferred_height_and_baseline_for_width) {
    w->get_preferred_height_and_baseline_for_width = PreferredHeightAndBaseline;
  }
}

}  // namespace

GType KitExactSizeType(GType base) {
  static std::map<GType, GType> types;
  auto it = types.find(base);
  if (it != types.end()) return it->second;
  GTypeQuery query{};
  g_type_query(base, &query);
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(query.class_size);
  info.class_init = ClassInit;
  info.instance_size = static_cast<guint16>(query.instance_size);
  const std::string name = std::string("KitExact") + g_type_name(base);
  const GType type = g_type_register_static(base, name.c_str(), &info, GTypeFlags(0));
  types[base] = type;
  return type;
}

GtkWidget* KitNewExactSize(GType base, const char* first_property, ...) {
  va_list args;
  va_start(args, first_property);
  GObject* object = g_object_new_valist(KitExactSizeType(base), first_property, args);
  va_end(args);
  return GTK_WIDGET(object);
}

}  // namespace tolvane
