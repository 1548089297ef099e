/*
 * Implements the virtual tile box and the click handling of plain lists. A VirtualTileBox control
 * is a scrolled window holding a GtkLayout, and the control owns its state. Refresh runs Realise,
 * which takes the column count from the width and sizes the layout for every row. Realise keeps
 * only the tiles for the rows in view and places and fills each one by its item index. Scrolling,
 * width changes and data changes all lead to Refresh, and posted refreshes check a weak pointer
 * tied to the control's life first.
 */
#include "kit/tile_box.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "kit/kit_control.h"
#include "kit/ui_thread.h"

namespace tolvane {
namespace {

// Null for a widget that is not a control, or whose control never went through KitTileBoxInit.
KitTileBoxState* StateOf(GtkWidget* box) {
  KitControl* c = KitControlOf(box);
  return c != nullptr ? c->tiles.get() : nullptr;
}

// Destroying the tile also takes it out of the layout; callers call this only while tiles is
// non-empty.
void DropTile(KitTileBoxState* s) {
  GtkWidget* tile = s->tiles.back();
  s->tiles.pop_back();
  gtk_widget_destroy(tile);
}

// One pass: place and fill the tiles in view for the current count and scroll position.
void Realise(GtkWidget* box, KitTileBoxState* s) {
  // Until its first allocation GTK gives the box a width of 1: tiles placed for that (one
  // column) would be drawn, and report their places, for a frame where they are not once
  // the box is laid out. The first allocation fills the box.
  if (s->lastWidth < 0) return;
  const int width = gtk_widget_get_allocated_width(box);
  const int step_x = s->itemWidth + s->childMargin;
  const int step_y = s->itemHeight + s->childMargin;
  // With width 330, itemWidth 100 and childMargin 10, step_x is 110 and there are (330 + 10) / 110
  // = 3 columns, since the last column needs no margin after it. There is at least one column even
  // when the box is narrower than a tile.
  s->columns = std::max(1, (width + s->childMargin) / std::max(1, step_x));
  const size_t count = s->provider != nullptr ? s->provider->ItemCount() : 0;
  const size_t rows = (count + s->columns - 1) / s->columns;
  // For 7 items in 3 columns there are 3 rows, and with itemHeight 100 that is 3 * 110 - 10 = 320
  // pixels, with no margin under the last row; an empty box keeps a 1-pixel layout.
  const int total = rows == 0 ? 0 : static_cast<int>(rows) * step_y - s->childMargin;
  gtk_layout_set_size(GTK_LAYOUT(s->layout), std::max(1, width), std::max(1, total));

  GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(s->layout));
  const int view = std::max(1, gtk_widget_get_allocated_height(box));
  const int offset = std::max(0, static_cast<int>(gtk_adjustment_get_value(adj)));
  const size_t first_row = static_cast<size_t>(offset / step_y);
  // Two extra rows cover a partly shown row at the top and at the bottom; a 250-pixel view with
  // step 110 keeps 250 / 110 + 2 = 4 rows.
  const size_t view_rows = static_cast<size_t>(view / step_y + 2);
  // Scrolled to 120 with those numbers, first_row is 1, first is 3 and n is min(7 - 3, 12) = 4.
  // The min keeps first within count when the data has shrunk below the scroll position.
  const size_t first = std::min(count, first_row * s->columns);
  const size_t n = std::min(count - first, view_rows * s->columns);
  // The selection is counted from the first visible tile, so it becomes meaningless, and is
  // cleared, whenever that tile moves.
  if (first != s->firstVisible) s->selected = -1;
  s->firstVisible = first;

  while (s->tiles.size() > n) DropTile(s);
  // Tiles are kept and refilled from pass to pass. A null from MakeItem stops growth, and the loop
  // below fills only the tiles that exist.
  while (s->tiles.size() < n && s->provider != nullptr) {
    GtkWidget* tile = s->provider->MakeItem();
    if (tile == nullptr) break;
    gtk_layout_put(GTK_LAYOUT(s->layout), tile, 0, 0);
    s->tiles.push_back(tile);
  }
  for (size_t k = 0; k < s->tiles.size(); ++k) {
    GtkWidget* tile = s->tiles[k];
    const size_t index = first + k;
    // Item 4 in 3 columns goes to column 1, row 1, which is x 110 and y 110 with the numbers
    // above.
    const int x = static_cast<int>(index % s->columns) * step_x;
    const int y = static_cast<int>(index / s->columns) * step_y;
    gtk_widget_set_size_request(tile, s->itemWidth, s->itemHeight);
    gtk_layout_move(GTK_LAYOUT(s->layout), tile, x, y);
    s->provider->FillItem(tile, index);
    // The provider may have cleared itself or dropped tiles through a nested refresh.
    if (s->provider == nullptr || k >= s->tiles.size()) break;
    gtk_widget_show_all(tile);
  }
}

void Refresh(GtkWidget* box) {
  KitTileBoxState* s = StateOf(box);
  if (s == nullptr) return;
  if (s->refreshing) {
    s->again = true;  // a refresh asked for from inside FillItem runs after this one
    return;
  }
  s->refreshing = true;
  // A refresh asked for during a pass only sets again, which runs one more pass. Passes are capped
  // at four, so a provider that asks every time cannot loop for ever.
  for (int pass = 0; pass < 4; ++pass) {
    s->again = false;
    Realise(box, s);
    if (!s->again) break;
  }
  s->refreshing = false;
}

void OnScrolled(GtkAdjustment*, gpointer box) { Refresh(GTK_WIDGET(box)); }

void OnAllocated(GtkWidget* box, GdkRectangle* area, gpointer) {
  KitTileBoxState* s = StateOf(box);
  // Only a new width leads to a refresh. The first allocation also ends the wait on lastWidth < 0
  // in Realise.
  if (s == nullptr || area->width == s->lastWidth) return;
  s->lastWidth = area->width;
  // Not inside the allocation: placing tiles queues another one.
  KitControl* c = KitControlOf(box);
  // The posted refresh runs later, when the box may already be destroyed; the weak pointer expires
  // with the control, and the refresh is then skipped.
  std::weak_ptr<char> alive = c->alive;
  KitPostToUiThread([alive, box] {
    if (!alive.expired()) Refresh(box);
  });
}

}  // namespace

void KitTileProvider::NotifyDataChanged() {
  std::weak_ptr<char> alive;
  GtkWidget* box = nullptr;
  {
    // Both values are copied under the lock, so a concurrent KitTileBoxSetProvider cannot leave a
    // box paired with another box's liveness.
    std::lock_guard<std::mutex> lock(mutex_);
    alive = box_alive_;
    box = box_;
  }
  if (box == nullptr) return;
  if (KitIsUiThread()) {
    if (!alive.expired()) Refresh(box);
    return;
  }
  KitPostToUiThread([alive, box] {
    if (!alive.expired()) Refresh(box);
  });
}

void KitTileBoxInit(GtkWidget* control) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr || c->tiles) return;
  c->tiles = std::make_unique<KitTileBoxState>();
  GtkScrolledWindow* scroll = GTK_SCROLLED_WINDOW(control);
  // There is never a horizontal scroll: tiles wrap into as many columns as the width holds.
  gtk_scrolled_window_set_policy(scroll, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(control), layout);
  c->tiles->layout = layout;
  g_signal_connect(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(layout)), "value-changed",
                   G_CALLBACK(OnScrolled), control);
  g_signal_connect(control, "size-allocate", G_CALLBACK(OnAllocated), nullptr);
}

void KitTileBoxSetProvider(GtkWidget* box, KitTileProvider* provider) {
  KIT_UI_THREAD_ONLY();
  KitControl* c = KitControlOf(box);
  KitTileBoxState* s = StateOf(box);
  if (s == nullptr) return;
  if (s->provider != nullptr) {
    // The old provider forgets the box under its own mutex, so a later NotifyDataChanged from
    // another thread finds no box.
    std::lock_guard<std::mutex> lock(s->provider->mutex_);
    s->provider->box_ = nullptr;
    s->provider->box_alive_.reset();
  }
  while (!s->tiles.empty()) DropTile(s);
  s->provider = provider;
  s->selected = -1;
  if (provider != nullptr) {
    std::lock_guard<std::mutex> lock(provider->mutex_);
    provider->box_ = box;
    provider->box_alive_ = c->alive;
  }
  // The new tiles are built at once if the box already has a width; otherwise Realise waits for
  // the first allocation.
  Refresh(box);
}

void KitTileBoxRefresh(GtkWidget* box) {
  KIT_UI_THREAD_ONLY();
  Refresh(box);
}

size_t KitTileBoxFirstVisibleIndex(GtkWidget* box) {
  KitTileBoxState* s = StateOf(box);
  return s != nullptr ? s->firstVisible : 0;
}

size_t KitTileBoxElementCount(GtkWidget* box) {
  KitTileBoxState* s = StateOf(box);
  return s != nullptr ? s->tiles.size() : 0;
}

GtkWidget* KitTileBoxElementAt(GtkWidget* box, size_t index) {
  KitTileBoxState* s = StateOf(box);
  return s != nullptr && index < s->tiles.size() ? s->tiles[index] : nullptr;
}

void KitTileBoxSetItemSize(GtkWidget* box, int width, int height) {
  KitTileBoxState* s = StateOf(box);
  // Non-positive sizes are ignored. A new size is used from the next refresh on.
  if (s == nullptr || width <= 0 || height <= 0) return;
  s->itemWidth = width;
  s->itemHeight = height;
}

namespace {

// An element of a plain list: the list raises its select with the element's index among
// the list's items and the index selected before.
void ListElementClicked(GtkWidget* element) {
  KitControl* e = KitControlOf(element);
  GtkWidget* list = KitParentControl(element);
  KitControl* l = KitControlOf(list);
  if (e == nullptr || l == nullptr || e->kind != "ListContainerElement" ||
      (l->kind != "ListBox" && l->kind != "VListBox") || l->content == nullptr) {
    return;
  }
  GList* items = gtk_container_get_children(GTK_CONTAINER(l->content));
  // The index among the content's children, in the same order KitListItemAt counts.
  const int index = g_list_index(items, element);
  g_list_free(items);
  if (index < 0) return;
  const int previous = l->listSelected;
  l->listSelected = index;
  // The old item is unmarked unless the click is on the element already selected, which then stays
  // selected.
  if (GtkWidget* old = KitListItemAt(list, previous); old != nullptr && old != element) {
    KitControlOf(old)->selected = false;
    gtk_widget_queue_draw(old);
  }
  e->selected = true;
  gtk_widget_queue_draw(element);
  KitRaiseEvent(list, KitEventType::kTileSelect, static_cast<uintptr_t>(index), previous);
}

}  // namespace

GtkWidget* KitListItemAt(GtkWidget* list, int index) {
  KitControl* l = KitControlOf(list);
  if (l == nullptr || l->content == nullptr || index < 0 || !GTK_IS_CONTAINER(l->content)) {
    return nullptr;
  }
  GList* items = gtk_container_get_children(GTK_CONTAINER(l->content));
  GList* item = g_list_nth(items, static_cast<guint>(index));
  GtkWidget* w = item != nullptr ? GTK_WIDGET(item->data) : nullptr;
  g_list_free(items);
  // Only children that are controls count; any other child gives null.
  return KitControlOf(w) != nullptr ? w : nullptr;
}

int KitListSelectedIndex(GtkWidget* list) {
  KitControl* l = KitControlOf(list);
  return l != nullptr ? l->listSelected : -1;
}

namespace {

bool IsTileOf(GtkWidget* widget) {
  GtkWidget* layout = gtk_widget_get_parent(widget);
  GtkWidget* box = layout != nullptr ? gtk_widget_get_parent(layout) : nullptr;
  KitTileBoxState* s = box != nullptr ? StateOf(box) : nullptr;
  // True only for a direct child of a tile box's own layout, not of any other GtkLayout.
  return s != nullptr && s->layout == layout;
}

bool IsListElement(GtkWidget* widget) {
  KitControl* e = KitControlOf(widget);
  KitControl* l = KitControlOf(KitParentControl(widget));
  return e != nullptr && l != nullptr && e->kind == "ListContainerElement" &&
         (l->kind == "ListBox" || l->kind == "VListBox") &&
         gtk_widget_get_parent(widget) == l->content;
}

}  // namespace

GtkWidget* KitTileOrListElementOf(GtkWidget* widget) {
  // The walk starts at the widget itself and climbs through parent controls, so a click on a label
  // inside a tile finds the tile.
  for (GtkWidget* w = widget; w != nullptr; w = KitParentControl(w)) {
    if (KitControlOf(w) != nullptr && (IsTileOf(w) || IsListElement(w))) return w;
  }
  return nullptr;
}

void KitTileBoxTileClicked(GtkWidget* tile) {
  // The tile sits in the box's layout, which sits in the box.
  GtkWidget* layout = gtk_widget_get_parent(tile);
  GtkWidget* box = layout != nullptr ? gtk_widget_get_parent(layout) : nullptr;
  KitTileBoxState* s = box != nullptr ? StateOf(box) : nullptr;
  // Outside a tile box the widget is tried as a list element; ListElementClicked returns at once
  // for anything else.
  if (s == nullptr) {
    ListElementClicked(tile);
    return;
  }
  auto it = std::find(s->tiles.begin(), s->tiles.end(), tile);
  // A widget that is not one of the box's current tiles raises nothing.
  if (it == s->tiles.end()) return;
  const int index = static_cast<int>(it - s->tiles.begin());
  const int previous = s->selected;
  s->selected = index;
  KitRaiseEvent(box, KitEventType::kTileSelect, static_cast<uintptr_t>(index), previous);
}

}  // namespace tolvane
