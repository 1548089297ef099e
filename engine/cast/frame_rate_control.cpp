#include "engine/cast/frame_rate_control.h"

#include <cstdint>

namespace tolvane {

int AdaptFrameRate(int preset, int sum, int fps) {
  if (preset != kAdaptivePreset) return fps;
  if (sum < kAdaptiveRaiseBelow && fps < kAdaptiveMaxFps) return fps + 1;
  if (sum > kAdaptiveLowerAbove && fps > kAdaptiveMinFps) return fps - 1;
  return fps;
}

int QualityModeFor(const RateWindow& window, int current) {
  constexpr int64_t kFineBelow = 17408;
  constexpr int64_t kCoarseAbove = 40960;
  const int64_t count = window.count();
  if (count < 16 || !window.lastDropSmall()) return current;
  if (window.sum() < count * kFineBelow) return 1;
  if (window.sum() > count * kCoarseAbove) return 0;
  return current;
}

}  // namespace tolvane
