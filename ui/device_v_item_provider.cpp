#include "ui/device_v_item_provider.h"

#include <gtk/gtk.h>

#include "kit/gui.h"
#include "kit/kit_control.h"
#include "kit/layout_builder.h"

namespace tolvane {
namespace {
constexpr int kNameInset = 8;
}  // namespace

GtkWidget* DeviceVItemProvider::MakeItem() {
  GtkWidget* tile = KitNewListElement();
  KitFillBoxFromLayout(tile, item_layout_);
  // A long name ends in an ellipsis clear of the frame rather than at its edge.
  KitControl* name = KitControlOf(KitFindChildControlByName(tile, "optionBox_device_name"));
  if (name != nullptr && name->text != nullptr) {
    gtk_widget_set_margin_start(name->text, KitScaled(kNameInset));
    gtk_widget_set_margin_end(name->text, KitScaled(kNameInset));
  }
  return tile;
}

// The tile takes the record's address text as its name, so that the chosen one can be
// found by it whatever its place.
void DeviceVItemProvider::FillItem(GtkWidget* tile, size_t index) {
  DeviceTileRecord record;
  bool chosen = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= records_.size()) return;
    record = records_[index];
    chosen = static_cast<int>(index) == selected_;
  }
  if (KitControl* c = KitControlOf(tile)) c->name = record.ipText;
  KitSetLabelText(KitFindChildControlByName(tile, "optionBox_device_name"), record.displayName);
  KitSetLabelText(KitFindChildControlByName(tile, "label_device_ip"), record.ipText);
  SetDeviceTileFrame(tile, chosen);
}

size_t DeviceVItemProvider::ItemCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

int DeviceVItemProvider::SetData(const std::vector<PanelListing>& panels,
                                 const std::string& selected_ip) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
  selected_ = -1;
  for (const PanelListing& p : panels) {
    if (!selected_ip.empty() && p.addressText == selected_ip) {
      selected_ = static_cast<int>(records_.size());
    }
    records_.push_back({p.addressText, p.name, p.address});
  }
  return selected_;
}

bool DeviceVItemProvider::GetRecord(int index, DeviceTileRecord* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) return false;
  *out = records_[static_cast<size_t>(index)];
  return true;
}

bool DeviceVItemProvider::FindRecord(const std::string& ip, DeviceTileRecord* out, int* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].ipText != ip) continue;
    *out = records_[i];
    *index = static_cast<int>(i);
    return true;
  }
  return false;
}

int DeviceVItemProvider::SelectedIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_;
}

void DeviceVItemProvider::SetSelectedIndex(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  selected_ = index;
}

void SetDeviceTileFrame(GtkWidget* tile, bool chosen) {
  GtkWidget* option = KitFindChildControlByName(tile, "optionBox_device_name");
  KitControl* c = KitControlOf(option);
  if (c == nullptr || (c->borderSize > 0) == chosen) return;
  KitSetControlAttribute(option, "bordersize", chosen ? "4" : "0");
  KitInvalidateControl(option);
}

bool DeviceTileFramed(GtkWidget* tile) {
  KitControl* c = KitControlOf(KitFindChildControlByName(tile, "optionBox_device_name"));
  return c != nullptr && c->borderSize > 0;
}

}  // namespace tolvane
