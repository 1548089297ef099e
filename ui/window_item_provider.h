#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kit/tile_box.h"
#include "kit/weak_callback.h"

namespace tolvane {

struct ShareableWindow;

// One window of the list as its tile shows it.
struct WindowItem {
  uint32_t tick = 0;  // when it came or its title last changed (ms)
  unsigned long hWnd = 0;
  std::string title;
};

// The data of the window list ("list_windows"): the shareable windows with the most
// recently changed first, the selection kept on the chosen window. The window-list thread
// updates it; the tile box reads it on the UI thread; every access takes its lock.
// The thumbnails are read from windows rendered off screen for them, as long as the list
// shows them; the provider's destruction gives back the last ones.
class WindowItemProvider : public KitTileProvider, public KitSupportWeakCallback {
 public:
  // The re-announcement of the selection after each update carries this previous index.
  static constexpr intptr_t kReannounce = -100;

  explicit WindowItemProvider(std::string item_layout) : item_layout_(std::move(item_layout)) {}
  ~WindowItemProvider() override;

  // UI thread (the tile box).
  GtkWidget* MakeItem() override;
  void FillItem(GtkWidget* tile, size_t index) override;
  size_t ItemCount() override;

  // The window-list thread: merges `list` (`now` in ms; a new window or a changed title
  // takes it as its tick), orders by tick, newest first, and puts the selection on
  // `selected`, or, once a choice was made on the UI thread (SelectAt, SetSelectedIndex),
  // on that choice: `selected` may have been read before it. Then, on the UI thread, the
  // box rebuilds its tiles and re-announces the selection (select event, previous index
  // kReannounce).
  void Update(const std::vector<ShareableWindow>& list, unsigned long selected, uint32_t now);

  // Drops `window` at once (it is gone), with the selection when it was on it; the box
  // rebuilds its tiles. UI thread.
  void Remove(unsigned long window);

  // The entry at `index`; false (and an empty entry) when there is none.
  bool EntryAt(int index, WindowItem* out);
  std::vector<WindowItem> Entries();
  int SelectedIndex();
  void SetSelectedIndex(int index);
  // Selects `index` and gives its entry, read in the same step (an update between the two
  // could move another window there); false (and an empty entry) when there is none.
  bool SelectAt(int index, WindowItem* out);

 private:
  // A thumbnail of `window` (UI thread): a card of `width` x `height` device pixels with
  // rounded corners and the window scaled into it with its proportions kept, as a kit
  // image in the image cache under "D:\<window>"; the key, or "" when the window could
  // not be read.
  std::string CaptureThumbnail(unsigned long window, int width, int height);
  // UI thread: gives back the windows rendered off screen for thumbnails that the list no
  // longer holds, and drops their thumbnails; the box then fills its tiles again. True
  // when it dropped any.
  bool ForgetUnlistedWindows();

  const std::string item_layout_;
  std::mutex mutex_;
  std::vector<WindowItem> items_;
  int selected_ = -1;
  // The window chosen on the UI thread (0: none), once a choice was made there: it outlives
  // the listings that the window-list thread began before the choice.
  bool chosenOnUi_ = false;
  unsigned long chosen_ = 0;
  void NoteChoice();  // mutex_ held
  // UI thread: the windows this list redirected off screen (a window keeps its whole
  // picture in a pixmap then, also where other windows cover it).
  std::set<unsigned long> redirected_;
  // UI thread: the windows whose thumbnail this list keeps in the image cache.
  std::set<unsigned long> thumbnails_;
};

}  // namespace tolvane
