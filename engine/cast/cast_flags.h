#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/base/panel_send.h"
#include "engine/cast/cast_session.h"

namespace tolvane {

// The engine flags a casting thread watches, by reference to their owner (normally the
// CastSession, which must outlive the thread).
struct CastFlags {
  std::atomic<int>* castState = nullptr;
  std::atomic<uint8_t>* stopRequest = nullptr;
  std::atomic<uint8_t>* touchInjected = nullptr;

  // A cast runs and nobody asked it to stop.
  bool Casting() const { return castState->load() == CAST_ACTIVE && stopRequest->load() == 0; }
};

inline CastFlags FlagsOf(CastSession& s) {
  return CastFlags{&s.castState, &s.stopRequest, &s.touchInjected};
}

// Sends one panel message (type, payload); the link does nothing while it is down.

}  // namespace tolvane
