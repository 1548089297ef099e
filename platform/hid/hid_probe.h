#pragma once

#include <cstdint>

namespace tolvane {

// Whether a HID device with this vendor and product id is attached (hidapi, hidraw).
bool HidDevicePresent(uint16_t vendor_id, uint16_t product_id);

}  // namespace tolvane
