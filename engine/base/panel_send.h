#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolvane {

// Sends one message to the panel by whatever transport is current; returns the transport's
// result (the cast engine wires this to its SendToReceiver).
using PanelSendFn = std::function<int(uint16_t type, const uint8_t* data, size_t len)>;

}  // namespace tolvane
