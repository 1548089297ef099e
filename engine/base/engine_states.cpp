#include "engine/base/engine_states.h"

namespace tolvane {

EngineGlobals& Engine() {
  static EngineGlobals globals;
  return globals;
}

int ReceiverLevelFromMessage(uint32_t value, int current) {
  if (value >= 2 && value <= 6) return static_cast<int>(value) - 2;
  return current;
}

static bool RestrictedLevel(int level) { return level == 0 || level == 3; }

bool LevelRefusesSource(int level, int source) {
  return RestrictedLevel(level) && (source == SHARE_EXTEND || source == SHARE_WINDOW);
}

bool LevelRefusesReverse(int level) { return RestrictedLevel(level); }

bool LevelRefusesEveryShare(int level) { return level == 3; }

int TransportModeAfterDongleStatus(int current, uint32_t dp) {
  if (dp != 0 && current == TRANSPORT_DONGLE) return TRANSPORT_DONGLE_DP;
  return current;
}

uint32_t SourceKindForCaptureSource(uintptr_t capture_source) {
  return capture_source == SHARE_WINDOW ? 0u : 1u;
}

const char* ByomTipStringId(intptr_t code, int reverse_control_state) {
  switch (code) {
    case 0: return "STRID_BYOM_TIP1";
    case -1: return "STRID_BYOM_TIP2";
    case -2: return "STRID_BYOM_TIP3";
    case -3:
      return (reverse_control_state != 0 && reverse_control_state != 1) ? "STRID_TIP5" : nullptr;
    case -4: return "STRID_BYOM_TIP4";
    case -5: return "STRID_BYOM_TIP7";
    default: return "STRID_BYOM_TIP5";
  }
}

void SetShareTypeGlobal(int type, unsigned long window) {
  EngineGlobals& g = Engine();
  const int share = (type == SHARE_MIRROR || type == SHARE_EXTEND) ? type : SHARE_WINDOW;
  g.sourceWindow = share == SHARE_WINDOW ? window : 0;
  g.shareType = share;
  g.extendActive = share == SHARE_EXTEND ? 1 : 0;
}

}  // namespace tolvane
