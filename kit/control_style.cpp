#include "kit/control_style.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit/gui.h"
#include "kit/image_cache.h"
#include "kit/kit_x_error_trap.h"
#include "kit/language_table.h"
#include "kit/tile_box.h"

namespace tolvane {
namespace {

void SetSource(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Elliptic corners: a unit arc scaled per corner.
  auto corner = [&](double cx, double cy, double from) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
    cairo_restore(cr);
  };
  cairo_new_sub_path(cr);
  corner(x + w - rx, y + ry, -M_PI / 2);
  corner(x + w - rx, y + h - ry, 0);
  corner(x + rx, y + h - ry, M_PI / 2);
  corner(x + rx, y + ry, M_PI);
  cairo_close_path(cr);
}

void PaintImage(cairo_t* cr, const KitControl* c, const KitImageRef& ref, int width, int height) {
  cairo_surface_t* image = KitLookupImage(c->folder, ref.key);
  if (image == nullptr) return;  // a missing image is simply not drawn
  const int iw = cairo_image_surface_get_width(image);
  const int ih = cairo_image_surface_get_height(image);
  if (iw <= 0 || ih <= 0) return;
  double x = 0, y = 0, w = width, h = height;
  if (ref.hasDest) {
    x = KitScaled(ref.dest[0]);
    y = KitScaled(ref.dest[1]);
    w = KitScaled(ref.dest[2]) - x;
    h = KitScaled(ref.dest[3]) - y;
    if (w <= 0 || h <= 0) return;
  }
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / iw, h / ih);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Scaled images keep their edge colour rather than fading into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

const KitImageRef& StateImage(const KitControl* c, GtkStateFlags flags) {
  const bool hot = c->hot || (flags & GTK_STATE_FLAG_PRELIGHT) != 0;
  const bool pushed = c->pushed || (flags & GTK_STATE_FLAG_ACTIVE) != 0;
  if ((flags & GTK_STATE_FLAG_INSENSITIVE) != 0 && !c->disabledImage.empty()) {
    return c->disabledImage;
  }
  if (c->selected) {
    if (hot && !c->selectedHotImage.empty()) return c->selectedHotImage;
    if (!c->selectedNormalImage.empty()) return c->selectedNormalImage;
  }
  if (pushed && !c->pushedImage.empty()) return c->pushedImage;
  if (hot && !c->hotImage.empty()) return c->hotImage;
  return c->normalImage;
}

// Pushed, then selected, then hot: the state colour that applies, else the plain one.
enum class Look { kNormal, kHot, kPushed, kSelected, kDisabled };

Look LookOf(const KitControl* c, GtkStateFlags flags) {
  if ((flags & GTK_STATE_FLAG_INSENSITIVE) != 0) return Look::kDisabled;
  if (c->pushed || (flags & GTK_STATE_FLAG_ACTIVE) != 0) return Look::kPushed;
  if (c->selected) return Look::kSelected;
  if (c->hot || (flags & GTK_STATE_FLAG_PRELIGHT) != 0) return Look::kHot;
  return Look::kNormal;
}

const uint32_t* StateBkColour(const KitControl* c, GtkStateFlags flags) {
  const Look look = LookOf(c, flags);
  if (look == Look::kPushed && c->hasPushedBk) return &c->pushedBkColour;
  if (look != Look::kDisabled && c->selected && c->hasSelectedBk) return &c->selectedBkColour;
  if ((look == Look::kPushed || look == Look::kHot) && c->hasHotBk) return &c->hotBkColour;
  return c->hasBkColour ? &c->bkColour : nullptr;
}

void PaintProgress(cairo_t* cr, const KitControl* c, int width, int height) {
  if (c->kind != "Progress" || c->progressMax <= 0) return;
  const double f = std::clamp(c->progress / c->progressMax, 0.0, 1.0);
  SetSource(cr, c->progressColour);
  cairo_rectangle(cr, 0, 0, width * f, height);
  cairo_fill(cr);
}

gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer) {
  KitControl* c = KitControlOf(widget);
  if (c == nullptr) return FALSE;
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  if (c->roundX > 0 && c->roundY > 0) {
    RoundedRect(cr, 0, 0, width, height, c->roundX, c->roundY);
    cairo_clip(cr);
  }
  if (const uint32_t* bk = StateBkColour(c, gtk_widget_get_state_flags(widget)); bk != nullptr) {
    SetSource(cr, *bk);
    cairo_paint(cr);
  }
  PaintImage(cr, c, c->bkImage, width, height);
  PaintImage(cr, c, StateImage(c, gtk_widget_get_state_flags(widget)), width, height);
  PaintImage(cr, c, c->foreImage, width, height);
  PaintProgress(cr, c, width, height);
  cairo_restore(cr);
  if (c->borderSize > 0) {
    const double half = c->borderSize / 2;
    RoundedRect(cr, half, half, width - c->borderSize, height - c->borderSize,
                c->roundX > 0 ? c->roundX - half : 0, c->roundY > 0 ? c->roundY - half : 0);
    cairo_set_line_width(cr, c->borderSize);
    SetSource(cr, c->borderColour);
    cairo_stroke(cr);
  }
  return FALSE;  // the widget's own drawing (children, text) follows
}

bool IsInferior(GdkEventCrossing* event) { return event->detail == GDK_NOTIFY_INFERIOR; }

bool TracksPointer(GtkWidget* widget) {
  return KitControlOf(widget) != nullptr && (GTK_IS_BUTTON(widget) || GTK_IS_EVENT_BOX(widget));
}

// Whether a screen point lies on the widget's rectangle.
bool Covers(GtkWidget* widget, double x_root, double y_root) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* window = top != nullptr ? gtk_widget_get_window(top) : nullptr;
  int wx = 0, wy = 0, ox = 0, oy = 0;
  if (window == nullptr || !gtk_widget_translate_coordinates(widget, top, 0, 0, &wx, &wy)) {
    return false;
  }
  {
    // The window may just have been destroyed by another program (its leave comes then).
    KitXErrorTrap trap;
    gdk_window_get_origin(window, &ox, &oy);
    if (trap.Failed()) return false;
  }
  const double x = x_root - ox - wx, y = y_root - oy - wy;
  return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) &&
         y < gtk_widget_get_allocated_height(widget);
}

void SetHot(GtkWidget* widget, bool hot) {
  KitControl* c = KitControlOf(widget);
  if (c == nullptr || c->hot == hot) return;
  c->hot = hot;
  if (!hot) c->pushed = false;
  KitStyleUpdateTextColour(c);
  gtk_widget_queue_draw(widget);
  KitRaiseEvent(widget, hot ? KitEventType::kMouseHover : KitEventType::kMouseLeave);
}

// The enclosing controls that follow the pointer, nearest first, each held.
std::vector<GtkWidget*> HeldAncestors(GtkWidget* widget) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* p = KitParentControl(widget); p != nullptr; p = KitParentControl(p)) {
    if (TracksPointer(p)) out.push_back(GTK_WIDGET(g_object_ref(p)));
  }
  return out;
}

void Release(const std::vector<GtkWidget*>& widgets) {
  for (GtkWidget* w : widgets) g_object_unref(w);
}

// Nested controls have sibling input windows, so GDK tells an enclosing control that the
// pointer left when it only moved onto a control inside it, and tells it nothing when the
// pointer comes straight onto an inner control. Hover and leave therefore follow where
// the pointer is: outer controls hear of it first on the way in and last on the way out.
gboolean OnEnter(GtkWidget* widget, GdkEventCrossing* event, gpointer) {
  if (KitControlOf(widget) == nullptr || IsInferior(event)) return FALSE;
  g_object_ref(widget);
  const std::vector<GtkWidget*> outer = HeldAncestors(widget);
  for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
    if (Covers(*it, event->x_root, event->y_root)) SetHot(*it, true);
  }
  SetHot(widget, true);
  Release(outer);
  g_object_unref(widget);
  return FALSE;
}

gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer) {
  if (KitControlOf(widget) == nullptr || IsInferior(event)) return FALSE;
  g_object_ref(widget);
  const std::vector<GtkWidget*> outer = HeldAncestors(widget);
  if (!Covers(widget, event->x_root, event->y_root)) SetHot(widget, false);
  for (GtkWidget* w : outer) {
    if (!Covers(w, event->x_root, event->y_root)) SetHot(w, false);
  }
  Release(outer);
  g_object_unref(widget);
  return FALSE;
}

// A grab elsewhere (a menu or box of the program) takes the pointer away without a leave:
// a control it shadows shows no hover from then on.
void OnGrabNotify(GtkWidget* widget, gboolean was_grabbed, gpointer) {
  if (!was_grabbed) SetHot(widget, false);
}

// So does hiding a control (its page switched away under the pointer): it hears of no
// leave, and must not come back showing a hover the pointer has long left.
void OnUnmap(GtkWidget* widget, gpointer) { SetHot(widget, false); }

// A press and release inside a non-button control (elements, plain controls) is a click.
// The press travels on to the enclosing controls (and the window's caption drag); only the
// innermost control takes it as its own.
struct PressMark {
  guint32 time = 0;
  double x = -1, y = -1;
};
PressMark g_claimed;

gboolean OnPress(GtkWidget* widget, GdkEventButton* event, gpointer) {
  KitControl* c = KitControlOf(widget);
  if (c == nullptr || event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  if (g_claimed.time == event->time && g_claimed.x == event->x_root && g_claimed.y == event->y_root) {
    return FALSE;
  }
  g_claimed = PressMark{event->time, event->x_root, event->y_root};
  c->pushed = true;
  KitStyleUpdateTextColour(c);
  gtk_widget_queue_draw(widget);
  return FALSE;
}

gboolean OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer) {
  KitControl* c = KitControlOf(widget);
  if (c == nullptr || event->button != 1 || !c->pushed) return FALSE;
  c->pushed = false;
  KitStyleUpdateTextColour(c);
  gtk_widget_queue_draw(widget);
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  if (event->x < 0 || event->y < 0 || event->x >= w || event->y >= h) return FALSE;
  // The click goes up to the enclosing controls; the nearest tile or list element around
  // the control (itself included) then raises its box's select, as a press that no
  // button took reaches the element it is in.
  std::weak_ptr<char> alive = c->alive;
  g_object_ref(widget);
  KitRaiseEvent(widget, KitEventType::kClick);
  if (!alive.expired()) {
    if (GtkWidget* tile = KitTileOrListElementOf(widget); tile != nullptr) {
      KitTileBoxTileClicked(tile);
    }
  }
  g_object_unref(widget);
  return TRUE;
}

// Buttons, options and check boxes click through GtkButton.
void OnButtonClicked(GtkButton* button, gpointer) {
  GtkWidget* widget = GTK_WIDGET(button);
  KitControl* c = KitControlOf(widget);
  if (c == nullptr) return;
  std::weak_ptr<char> alive = c->alive;
  g_object_ref(widget);
  KitRaiseEvent(widget, KitEventType::kClick);
  if (!alive.expired()) {
    if (c->kind == "Option") {
      KitSelectOption(widget, true, true);
    } else if (c->kind == "CheckBox") {
      KitSelectOption(widget, !c->selected, true);
    }
  }
  g_object_unref(widget);
}

void OnStateFlags(GtkWidget* widget, GtkStateFlags, gpointer) {
  if (KitControl* c = KitControlOf(widget); c != nullptr) KitStyleUpdateTextColour(c);
}

void OnEditChanged(KitControl* c) {
  if (c->suppressTextChange) return;
  KitRaiseEvent(c->widget, KitEventType::kTextChange);
}

void OnEntryChanged(GtkEditable*, gpointer data) {
  OnEditChanged(static_cast<KitControl*>(data));
}

void OnEntryActivate(GtkEntry*, gpointer data) {
  auto* c = static_cast<KitControl*>(data);
  if (c->wantReturn) KitRaiseEvent(c->widget, KitEventType::kReturn);
}

gboolean OnTextViewKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* c = static_cast<KitControl*>(data);
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (!enter || !c->wantReturn) return FALSE;
  KitRaiseEvent(c->widget, KitEventType::kReturn);
  return TRUE;  // Enter confirms rather than breaking the line
}

void OnBufferChanged(GtkTextBuffer*, gpointer data) {
  OnEditChanged(static_cast<KitControl*>(data));
}

// A text view has no placeholder of its own: paint the prompt over the empty view where
// its first line would start, dimmed as an entry's placeholder is.
gboolean DrawTextViewPrompt(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* c = static_cast<KitControl*>(data);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
  if (gtk_text_buffer_get_char_count(buffer) != 0) return FALSE;
  const std::string prompt = KitEditPromptText(c->widget);
  if (prompt.empty()) return FALSE;
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  GdkRectangle at{};
  gtk_text_view_get_iter_location(GTK_TEXT_VIEW(widget), &start, &at);
  int x = 0, y = 0;
  gtk_text_view_buffer_to_window_coords(GTK_TEXT_VIEW(widget), GTK_TEXT_WINDOW_WIDGET, at.x,
                                        at.y, &x, &y);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, prompt.c_str());
  pango_layout_set_width(layout, std::max(0, gtk_widget_get_allocated_width(widget) - x) *
                                     PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return FALSE;
}

}  // namespace

void KitStyleSwapClass(GtkWidget* widget, std::string* current, const std::string& prefix,
                       const std::string& id) {
  if (widget == nullptr) return;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (!current->empty()) gtk_style_context_remove_class(style, current->c_str());
  current->clear();
  if (id.empty()) return;
  *current = prefix + id;
  gtk_style_context_add_class(style, current->c_str());
}

void KitStyleUpdateText(KitControl* c) {
  const std::string text = c->textId.empty() ? c->plainText : KitGetLanguageString(c->textId);
  GtkWidget* t = c->text;
  if (t == nullptr) return;
  if (GTK_IS_LABEL(t)) {
    gtk_label_set_text(GTK_LABEL(t), text.c_str());
  } else if (GTK_IS_ENTRY(t)) {
    gtk_entry_set_placeholder_text(GTK_ENTRY(t), KitEditPromptText(c->widget).c_str());
  } else if (GTK_IS_TEXT_VIEW(t)) {
    gtk_widget_queue_draw(t);  // the prompt is painted with the view
  }
}

void KitStyleUpdateTextColour(KitControl* c) {
  if (c->text == nullptr) return;
  GtkStateFlags flags = gtk_widget_get_state_flags(c->widget);
  if (!gtk_widget_is_sensitive(c->widget)) {
    flags = static_cast<GtkStateFlags>(flags | GTK_STATE_FLAG_INSENSITIVE);
  }
  const Look look = LookOf(c, flags);
  const std::string* colour = &c->normalTextColour;
  auto use = [&](const std::string& candidate) {
    if (!candidate.empty()) colour = &candidate;
  };
  if (look == Look::kDisabled) {
    use(c->disabledTextColour);
  } else if (look == Look::kPushed) {
    use(c->hotTextColour);
    if (c->selected) use(c->selectedTextColour);
    use(c->pushedTextColour);
  } else if (look == Look::kSelected) {
    use(c->selectedTextColour);
  } else if (look == Look::kHot) {
    use(c->hotTextColour);
  }
  if (c->fgClass == "kit-fg-" + *colour) return;
  KitStyleSwapClass(c->text, &c->fgClass, "kit-fg-", *colour);
}

void KitStyleConnect(KitControl* c) {
  GtkWidget* w = c->widget;
  g_signal_connect(w, "draw", G_CALLBACK(OnDraw), nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(w), "kit-control");
  g_signal_connect(w, "state-flags-changed", G_CALLBACK(OnStateFlags), nullptr);
  if (GTK_IS_BUTTON(w)) {
    gtk_widget_add_events(w, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(w, "clicked", G_CALLBACK(OnButtonClicked), nullptr);
    g_signal_connect(w, "enter-notify-event", G_CALLBACK(OnEnter), nullptr);
    g_signal_connect(w, "leave-notify-event", G_CALLBACK(OnLeave), nullptr);
    g_signal_connect(w, "grab-notify", G_CALLBACK(OnGrabNotify), nullptr);
    g_signal_connect(w, "unmap", G_CALLBACK(OnUnmap), nullptr);
  } else if (GTK_IS_EVENT_BOX(w)) {
    gtk_widget_add_events(w, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                 GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(w, "enter-notify-event", G_CALLBACK(OnEnter), nullptr);
    g_signal_connect(w, "leave-notify-event", G_CALLBACK(OnLeave), nullptr);
    g_signal_connect(w, "grab-notify", G_CALLBACK(OnGrabNotify), nullptr);
    g_signal_connect(w, "unmap", G_CALLBACK(OnUnmap), nullptr);
    g_signal_connect(w, "button-press-event", G_CALLBACK(OnPress), nullptr);
    g_signal_connect(w, "button-release-event", G_CALLBACK(OnRelease), nullptr);
  }
  if (c->text != nullptr && GTK_IS_ENTRY(c->text)) {
    g_signal_connect(c->text, "changed", G_CALLBACK(OnEntryChanged), c);
    g_signal_connect(c->text, "activate", G_CALLBACK(OnEntryActivate), c);
  } else if (c->text != nullptr && GTK_IS_TEXT_VIEW(c->text)) {
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->text)), "changed",
                     G_CALLBACK(OnBufferChanged), c);
    g_signal_connect(c->text, "key-press-event", G_CALLBACK(OnTextViewKey), c);
    g_signal_connect_after(c->text, "draw", G_CALLBACK(DrawTextViewPrompt), c);
  }
}

}  // namespace tolvane
