#include "engine/cast/frame_rate_control.h"

#include <algorithm>
#include <cstdint>

namespace tolvane {

int AdaptFrameRate(int preset, int sum, int fps) {
  if (preset != kAdaptivePreset) return fps;
  if (sum < kAdaptiveRaiseBelow && fps < kAdaptiveMaxFps) return fps + 1;
  if (sum > kAdaptiveLowerAbove && fps > kAdaptiveMinFps) return fps - 1;
  return fps;
}

int QualityModeFor(const RateWindow& window, int current, int fps, uint32_t now_ms) {
  constexpr int64_t kFineBelow = 17408;
  constexpr int64_t kCoarseAbove = 40960;
  // Whether a burst just left the window says nothing here: with change-driven capture
  // the first picture after a pause removes the whole burst before it at once.
  if (!window.Watched(now_ms)) return current;
  // A second at the frame rate holds fps pictures; those the capture did not send because
  // nothing changed count as empty ones.
  const int64_t pictures = std::max<int64_t>(window.count(), fps);
  if (window.sum() < pictures * kFineBelow && !window.LargeWithinSpan(now_ms)) return 1;
  if (window.sum() > pictures * kCoarseAbove) return 0;
  return current;
}

}  // namespace tolvane
