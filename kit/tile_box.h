#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// The virtual tile box: a scrolling grid of equal tiles where only the tiles in view
// exist. A provider makes tiles and fills them by index; the box re-fills its tiles on
// scroll, resize and refresh. Select events of the box carry the tile's index relative to
// the first visible tile (add KitTileBoxFirstVisibleIndex for the item) and the previous
// one. UI thread only.
namespace tolvane {

class KitTileProvider {
 public:
  virtual ~KitTileProvider() = default;
  // A new, empty tile (usually a ListContainerElement filled with KitFillBoxFromLayout).
  virtual GtkWidget* MakeItem() = 0;
  // Shows item `index` in `tile`. The index may have gone if the data shrank since the
  // box asked for the count: the provider must check it.
  virtual void FillItem(GtkWidget* tile, size_t index) = 0;
  virtual size_t ItemCount() = 0;
  // Thread-safe: the data changed. On the UI thread the box rebuilds its tiles before
  // this returns (so a select raised right after it finds them); from other threads the
  // rebuild is posted to the UI thread.
  void NotifyDataChanged();
  // UI thread.
  GtkWidget* box() const { return box_; }

 private:
  friend void KitTileBoxSetProvider(GtkWidget*, KitTileProvider*);
  std::mutex mutex_;  // box_ and box_alive_ for NotifyDataChanged on other threads
  GtkWidget* box_ = nullptr;
  std::weak_ptr<char> box_alive_;
};

struct KitTileBoxState {
  KitTileProvider* provider = nullptr;
  GtkWidget* layout = nullptr;
  std::vector<GtkWidget*> tiles;
  int itemWidth = 100, itemHeight = 100;
  int childMargin = 0;
  int columns = 1;
  size_t firstVisible = 0;
  int selected = -1;  // relative to the first visible tile
  int lastWidth = -1;  // the width of the box's last allocation; -1 before the first
  bool refreshing = false;
  bool again = false;
};

// Makes the widgets of a VirtualTileBox control (called by the layout builder).
void KitTileBoxInit(GtkWidget* control);
// The box does not own the provider; clear it (null) before the provider goes. The tiles
// of the old provider go and the new provider's are built at once (once the box has its
// size: a box never allocated holds no tiles).
void KitTileBoxSetProvider(GtkWidget* box, KitTileProvider* provider);
void KitTileBoxRefresh(GtkWidget* box);
size_t KitTileBoxFirstVisibleIndex(GtkWidget* box);
size_t KitTileBoxElementCount(GtkWidget* box);
GtkWidget* KitTileBoxElementAt(GtkWidget* box, size_t index);
void KitTileBoxSetItemSize(GtkWidget* box, int width, int height);  // device pixels
// A tile inside a tile box, or a ListContainerElement inside a ListBox, was clicked: the
// box or list raises its select event (the element's index, the previous index).
void KitTileBoxTileClicked(GtkWidget* tile);
// The nearest tile of a tile box or element of a list at or around `widget`; null when
// it is in none.
GtkWidget* KitTileOrListElementOf(GtkWidget* widget);

// ListBox: the item at `index` among the list's items (null when none), and the index
// selected last by a click (-1 when none).
GtkWidget* KitListItemAt(GtkWidget* list, int index);
int KitListSelectedIndex(GtkWidget* list);

}  // namespace tolvane
