#pragma once

#include <cstdint>

#include "engine/cast/rate_window.h"

// The rules that follow the sent byte rate. The encoder catches up on the next picture.
namespace tolvane {

inline constexpr int kAdaptivePreset = 5;
inline constexpr int kAdaptiveRaiseBelow = 512000;   // bytes in the last second
inline constexpr int kAdaptiveLowerAbove = 1228800;
inline constexpr int kAdaptiveMinFps = 15;
inline constexpr int kAdaptiveMaxFps = 30;

// Under preset 5 only: one frame per second more while the link carries little, one
// less while it carries much, within 15..30. Returns the rate to use.
int AdaptFrameRate(int preset, int sum, int fps);

// Mode 1 (finer quantisers) while the last second's pictures average under 17 KiB, mode
// 0 once they average over 40 KiB. Judged over time, not over the pictures that happened
// to go out: the capture sends a picture only when the screen changed, so a still screen
// sends one a second. The second counts as fps pictures, the ones not sent as empty; a
// picture too large to count in the last second rules the fine mode out. Decided once
// the window has watched a whole second.
int QualityModeFor(const RateWindow& window, int current, int fps, uint32_t now_ms);

}  // namespace tolvane
