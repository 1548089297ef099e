#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ui/window_engine.h"
#include "kit/tile_box.h"

namespace tolvane {

// One panel tile: its address text (the tile's identity), name and discovered address.
struct DeviceTileRecord {
  std::string ipText;
  std::string displayName;
  sockaddr_in panelAddress{};
};

// The data of one device tile list: the discovered panels in the registry's order and the
// index shown as chosen. The tile loop writes it, the tile box reads it on the UI thread;
// every access takes its lock.
class DeviceVItemProvider : public KitTileProvider {
 public:
  // The select event the list raises after each refresh carries this previous index.
  static constexpr intptr_t kReannounce = -100;

  explicit DeviceVItemProvider(std::string item_layout) : item_layout_(std::move(item_layout)) {}

  // UI thread (the tile box).
  GtkWidget* MakeItem() override;
  void FillItem(GtkWidget* tile, size_t index) override;
  size_t ItemCount() override;

  // The records become `panels`, in their order; the chosen index follows `selected_ip`
  // (-1 when empty or gone). Returns that index.
  int SetData(const std::vector<PanelListing>& panels, const std::string& selected_ip);
  // The record at `index`; false (and `out` untouched) when there is none.
  bool GetRecord(int index, DeviceTileRecord* out);
  // The record of the panel at `ip` and its index; false when none has it.
  bool FindRecord(const std::string& ip, DeviceTileRecord* out, int* index);
  int SelectedIndex();
  void SetSelectedIndex(int index);

 private:
  const std::string item_layout_;
  std::mutex mutex_;
  std::vector<DeviceTileRecord> records_;
  int selected_ = -1;
};

// The tile's name option: the frame of the chosen tile is its border, 4 units wide (scaled
// with the display), 0 on the others.
void SetDeviceTileFrame(GtkWidget* tile, bool chosen);
bool DeviceTileFramed(GtkWidget* tile);

}  // namespace tolvane
