/*
 * Reports whether hidapi finds at least one attached device with both ids; failed hidapi
 * initialisation counts as absent.
 */
#include "platform/hid/hid_probe.h"

#include <hidapi/hidapi.h>

namespace tolvane {

bool HidDevicePresent(uint16_t vendor_id, uint16_t product_id) {
  if (hid_init() != 0) return false;
  hid_device_info* list = hid_enumerate(vendor_id, product_id);
  const bool found = list != nullptr;
  hid_free_enumeration(list);
  return found;
}

}  // namespace tolvane
