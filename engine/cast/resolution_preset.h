#pragma once

// What a capture preset from the panel asks of the recorder.
//   preset 0      the given size (skipped when a side is below 1) and a rate step:
//                 0 keeps the rate, -1 lowers it by 5, -2 raises it by 5, else sets it
//   1, 2          1280x720 @ 10
//   3             1600x900 @ 10
//   4             1600x900 @ 15
//   5 and others  1920x1080 @ 20 (only exactly 5 adapts the rate: AdaptFrameRate)
namespace tolvane {

inline constexpr int kMaxFrameRate = 30;

struct PresetPlan {
  bool set_size = false;
  int width = 0;
  int height = 0;
  int fps = 0;  // the rate after the step, already capped to 1..30
};

PresetPlan PlanResolutionPreset(int width, int height, int preset, int frame_rate_step,
                                int current_fps);

// The recorder's rule: at most 30, and at least 1 so the interval (1000 / fps) exists.
int ClampFrameRate(int fps);

}  // namespace tolvane
