/*
 * Attaches a KitControl record to GTK widgets as object data, and builds lookup, state changes and
 * events on top of that record. KitAttachControl ties the record's lifetime to the widget and
 * clears its `alive` token when the widget is destroyed. Most public calls first map the widget
 * back through KitControlOf and do nothing for widgets without a record. Tree searches and option
 * groups walk the GTK hierarchy, internal children included, through ForEachDescendant. Events run
 * the handlers stored in the record's multimap, and clicks then bubble through enclosing controls
 * until a handler returns false or a control dies.
 */
#include "kit/kit_control.h"

#include <gtk/gtk.h>
#include <strings.h>

#include "kit/control_style.h"
#include "kit/language_table.h"
#include "kit/tile_box.h"
#include "kit/ui_thread.h"

namespace tolvane {
namespace {

// One interned key, shared by attach and lookup, under which each widget carries its record.
GQuark ControlQuark() {
  static const GQuark q = g_quark_from_static_string("tolvane-kit-control");
  return q;
}

// Every descendant widget of `root`, internal children included, depth first.
void ForEachDescendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& fn);

// gtk_container_forall cannot be interrupted, so once the callback returns true, `stop` makes
// every remaining visit return at once.
struct Walk {
  const std::function<bool(GtkWidget*)>* fn;
  bool stop = false;
};

// Visits a widget before its children and recurses into containers only.
void WalkChild(GtkWidget* child, gpointer data) {
  auto* walk = static_cast<Walk*>(data);
  if (walk->stop) return;
  if ((*walk->fn)(child)) {
    walk->stop = true;
    return;
  }
  if (GTK_IS_CONTAINER(child)) gtk_container_forall(GTK_CONTAINER(child), WalkChild, data);
}

void ForEachDescendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& fn) {
  if (root == nullptr || !GTK_IS_CONTAINER(root)) return;
  Walk walk{&fn};
  gtk_container_forall(GTK_CONTAINER(root), WalkChild, &walk);
}

// Handlers of one type run in the order they were attached, since the multimap keeps equal keys in
// insertion order. False means a handler refused or the control died, which stops a click from
// bubbling.
bool RunHandlers(KitControl* c, const KitEventArgs& args) {
  // Handlers may add handlers or drop the control: run a copy, and stop once it is gone.
  std::vector<KitEventHandler> list;
  auto range = c->handlers.equal_range(args.type);
  for (auto it = range.first; it != range.second; ++it) list.push_back(it->second);
  std::weak_ptr<char> alive = c->alive;
  for (auto& handler : list) {
    if (alive.expired()) return false;
    if (!handler(args)) return false;
  }
  return !alive.expired();  // a control that died under its handler passes nothing on
}

// The outermost widget of the window `widget` is in.
GtkWidget* TopOf(GtkWidget* widget) { return gtk_widget_get_toplevel(widget); }

// The text colour depends on the selected state, so it is recomputed before the repaint; no event
// is raised here.
void SetSelected(KitControl* c, bool selected) {
  c->selected = selected;
  KitStyleUpdateTextColour(c);
  gtk_widget_queue_draw(c->widget);
}

}  // namespace

KitControl::KitControl() = default;
KitControl::~KitControl() = default;

// Null and widgets without a record give null, which is what turns the calls below into no-ops on
// foreign widgets; its UI-thread check covers every call that goes through it.
KitControl* KitControlOf(GtkWidget* widget) {
  KIT_UI_THREAD_ONLY();
  if (widget == nullptr || !GTK_IS_WIDGET(widget)) return nullptr;
  return static_cast<KitControl*>(g_object_get_qdata(G_OBJECT(widget), ControlQuark()));
}

KitControl* KitAttachControl(GtkWidget* widget, const std::string& kind) {
  KIT_UI_THREAD_ONLY();
  auto* c = new KitControl();
  c->kind = kind;
  c->widget = widget;
  // The record is deleted when the widget is finalised, which can come later than its destroy
  // signal while references remain; hence the separate `alive` reset below.
  g_object_set_qdata_full(G_OBJECT(widget), ControlQuark(), c,
                          [](gpointer p) { delete static_cast<KitControl*>(p); });
  // A destroyed control is dead to the kit even while someone still holds its widget:
  // posted work and bubbling events check `alive`.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<KitControl*>(p)->alive.reset();
                   }),
                   c);
  return c;
}

GtkWidget* KitFindControlInTree(GtkWidget* root, const std::string& name) {
  if (root == nullptr || name.empty()) return nullptr;
  // The root itself is tested first, names compare exactly, and the walk stops at the first
  // depth-first match.
  if (KitControl* c = KitControlOf(root); c != nullptr && c->name == name) return root;
  GtkWidget* found = nullptr;
  ForEachDescendant(root, [&](GtkWidget* w) {
    KitControl* c = KitControlOf(w);
    if (c != nullptr && c->name == name) found = w;
    return found != nullptr;
  });
  return found;
}

// Unlike KitFindControlInTree, the container itself is never a match, and names compare ignoring
// ASCII case.
GtkWidget* KitFindChildControlByName(GtkWidget* container, const std::string& name) {
  if (container == nullptr || name.empty()) return nullptr;
  GtkWidget* found = nullptr;
  ForEachDescendant(container, [&](GtkWidget* w) {
    KitControl* c = KitControlOf(w);
    if (c != nullptr && strcasecmp(c->name.c_str(), name.c_str()) == 0) found = w;
    return found != nullptr;
  });
  return found;
}

// Climbs GTK parents and skips widgets without a record, such as the internal boxes a control is
// built from.
GtkWidget* KitParentControl(GtkWidget* widget) {
  for (GtkWidget* p = widget != nullptr ? gtk_widget_get_parent(widget) : nullptr; p != nullptr;
       p = gtk_widget_get_parent(p)) {
    if (KitControlOf(p) != nullptr) return p;
  }
  return nullptr;
}

bool KitGetControlRect(GtkWidget* control, KitRect* out) {
  // An unrealized widget has no position yet. Coordinates are relative to the toplevel, so a
  // control at 10,20 sized 80x30 yields 10,20,90,50.
  if (KitControlOf(control) == nullptr || !gtk_widget_get_realized(control)) return false;
  GtkWidget* top = gtk_widget_get_toplevel(control);
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(control, top, 0, 0, &x, &y)) return false;
  *out = KitRect{x, y, x + gtk_widget_get_allocated_width(control),
                 y + gtk_widget_get_allocated_height(control)};
  return true;
}

void KitInvalidateControl(GtkWidget* control) {
  if (KitControlOf(control) != nullptr) gtk_widget_queue_draw(control);
}

void KitSetLabelText(GtkWidget* control, const std::string& text) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  c->plainText = text;
  KitStyleUpdateText(c);
}

void KitSetLabelTextId(GtkWidget* control, const std::string& id) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  c->textId = id;
  KitStyleUpdateText(c);
}

// A non-empty text id wins over plain text, so after KitSetLabelTextId a call to KitSetLabelText
// changes nothing read back until the id is set empty.
std::string KitGetLabelText(GtkWidget* control) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return "";
  return c->textId.empty() ? c->plainText : KitGetLanguageString(c->textId);
}

void KitShowControl(GtkWidget* control, bool show) {
  if (KitControlOf(control) == nullptr) return;
  // no-show-all stays set while hidden so a later gtk_widget_show_all on an ancestor does not
  // reveal this control. It is cleared before showing so show_all reaches the children too.
  gtk_widget_set_no_show_all(control, show ? FALSE : TRUE);
  if (show) {
    gtk_widget_show_all(control);
  } else {
    gtk_widget_hide(control);
  }
}

bool KitIsControlVisible(GtkWidget* control) {
  return KitControlOf(control) != nullptr && gtk_widget_get_visible(control);
}

void KitEnableControl(GtkWidget* control, bool enable) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  // Insensitive widgets take a different text colour, so the colour is refreshed and the control
  // repainted.
  gtk_widget_set_sensitive(control, enable ? TRUE : FALSE);
  KitStyleUpdateTextColour(c);
  gtk_widget_queue_draw(control);
}

bool KitIsControlEnabled(GtkWidget* control) {
  return KitControlOf(control) != nullptr && gtk_widget_get_sensitive(control);
}

void KitSelectOption(GtkWidget* control, bool selected, bool raise_event) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  // An unchanged state returns at once, so re-selecting a selected option raises no event and
  // leaves its group alone.
  if (c->selected == selected) return;
  if (selected && !c->group.empty()) {
    // The others of the group go first, so the new option's handlers see them cleared.
    std::vector<GtkWidget*> others;
    // The group is every control with the same non-empty group name under this widget's toplevel;
    // the callback returns false so the whole tree is walked.
    ForEachDescendant(TopOf(control), [&](GtkWidget* w) {
      KitControl* o = KitControlOf(w);
      if (o != nullptr && w != control && o->selected && o->group == c->group) others.push_back(w);
      return false;
    });
    for (GtkWidget* w : others) {
      if (KitControl* o = KitControlOf(w); o != nullptr) SetSelected(o, false);
    }
    // Unselect handlers may destroy this option; if they do, neither its state nor its select
    // event is touched.
    std::weak_ptr<char> alive = c->alive;
    if (raise_event) {
      for (GtkWidget* w : others) KitRaiseEvent(w, KitEventType::kUnselect);
    }
    if (alive.expired()) return;
  }
  // Deselecting skips the group step, so no other option becomes selected in its place.
  SetSelected(c, selected);
  if (raise_event) {
    KitRaiseEvent(control, selected ? KitEventType::kSelect : KitEventType::kUnselect);
  }
}

bool KitIsOptionSelected(GtkWidget* control) {
  KitControl* c = KitControlOf(control);
  return c != nullptr && c->selected;
}

std::string KitEditGetText(GtkWidget* control) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr || c->text == nullptr) return "";
  if (GTK_IS_ENTRY(c->text)) return gtk_entry_get_text(GTK_ENTRY(c->text));
  // A text view's whole buffer is copied out without hidden text and then freed; any other text
  // widget falls back to the label text.
  if (GTK_IS_TEXT_VIEW(c->text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->text));
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buffer, &a, &b);
    gchar* text = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }
  return KitGetLabelText(control);
}

void KitEditSetText(GtkWidget* control, const std::string& text) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr || c->text == nullptr) return;
  // The flag is true only for the duration of the write; an early return between the two
  // assignments would leave it set.
  c->suppressTextChange = true;
  if (GTK_IS_ENTRY(c->text)) {
    gtk_entry_set_text(GTK_ENTRY(c->text), text.c_str());
  } else if (GTK_IS_TEXT_VIEW(c->text)) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->text)), text.c_str(), -1);
  }
  c->suppressTextChange = false;
}

bool KitEditClearSelection(GtkWidget* control) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr || c->text == nullptr) return false;
  if (GTK_IS_ENTRY(c->text)) {
    // Both edit kinds report true even when nothing was selected; the text view deletes
    // non-interactively with the buffer treated as editable.
    gtk_editable_delete_selection(GTK_EDITABLE(c->text));
    return true;
  }
  if (GTK_IS_TEXT_VIEW(c->text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->text));
    gtk_text_buffer_delete_selection(buffer, FALSE, TRUE);
    return true;
  }
  return false;
}

std::string KitEditPromptText(GtkWidget* control) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return "";
  // As with labels, a prompt id overrides the plain prompt.
  return c->promptTextId.empty() ? c->promptText : KitGetLanguageString(c->promptTextId);
}

bool KitTabBoxSelectPage(GtkWidget* control, int index) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr || c->content == nullptr || !GTK_IS_STACK(c->content)) return false;
  GList* pages = gtk_container_get_children(GTK_CONTAINER(c->content));
  // Negative indexes map to a position past any page list, so g_list_nth returns null and the call
  // reports false, as index 2 on a two-page stack also does.
  GList* page = g_list_nth(pages, index < 0 ? 1u << 30 : static_cast<guint>(index));
  const bool ok = page != nullptr;
  if (ok) gtk_stack_set_visible_child(GTK_STACK(c->content), GTK_WIDGET(page->data));
  g_list_free(pages);
  return ok;
}

int KitTabBoxSelectedPage(GtkWidget* control) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr || c->content == nullptr || !GTK_IS_STACK(c->content)) return -1;
  GtkWidget* visible = gtk_stack_get_visible_child(GTK_STACK(c->content));
  GList* pages = gtk_container_get_children(GTK_CONTAINER(c->content));
  // g_list_index gives -1 when no child is visible, matching the result for non-stack controls.
  const int index = g_list_index(pages, visible);
  g_list_free(pages);
  return index;
}

void KitAttachEventHandler(GtkWidget* control, KitEventType type, KitEventHandler handler) {
  KitControl* c = KitControlOf(control);
  // Empty handlers are ignored; attaching the same handler twice makes it run twice.
  if (c != nullptr && handler) c->handlers.emplace(type, std::move(handler));
}

void KitAttachClickHandler(GtkWidget* control, KitEventHandler handler) {
  KitAttachEventHandler(control, KitEventType::kClick, std::move(handler));
}
void KitAttachSelectHandler(GtkWidget* control, KitEventHandler handler) {
  KitAttachEventHandler(control, KitEventType::kSelect, std::move(handler));
}
void KitAttachUnselectHandler(GtkWidget* control, KitEventHandler handler) {
  KitAttachEventHandler(control, KitEventType::kUnselect, std::move(handler));
}
void KitAttachTextChangeHandler(GtkWidget* control, KitEventHandler handler) {
  KitAttachEventHandler(control, KitEventType::kTextChange, std::move(handler));
}
void KitAttachReturnKeyHandler(GtkWidget* control, KitEventHandler handler) {
  KitAttachEventHandler(control, KitEventType::kReturn, std::move(handler));
}

// Only clicks bubble; other types run just the sender's handlers.
bool KitRaiseEvent(GtkWidget* control, KitEventType type, uintptr_t wParam, intptr_t lParam) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return false;
  KitEventArgs args;
  args.type = type;
  args.sender = control;
  args.senderName = c->name;
  args.wParam = wParam;
  args.lParam = lParam;
  // Hold every control the event visits: a handler may destroy the window it is in, and
  // the walk must not read a freed parent.
  g_object_ref(control);
  bool go_on = RunHandlers(c, args);
  if (type == KitEventType::kClick) {
    GtkWidget* at = control;
    // The walk holds the current control, and takes the parent's reference before dropping the
    // current one, so a handler destroying the window cannot free the next widget read.
    g_object_ref(at);
    while (go_on) {
      GtkWidget* parent = KitParentControl(at);
      if (parent == nullptr) break;
      g_object_ref(parent);
      g_object_unref(at);
      at = parent;
      go_on = RunHandlers(KitControlOf(at), args);
    }
    g_object_unref(at);
  }
  g_object_unref(control);
  return go_on;
}

}  // namespace tolvane
