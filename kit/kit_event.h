#pragma once

#include "platform/sys/sync_event.h"

namespace tolvane {

// The kit's event is the program's one event type (auto- or manual-reset).
using KitEvent = SyncEvent;

inline bool KitEventTimedWait(KitEvent& event, unsigned timeout_ms) {
  return event.TimedWait(timeout_ms);
}

}  // namespace tolvane
