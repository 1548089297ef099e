#include "engine/cast/resolution_preset.h"

#include <algorithm>

namespace tolvane {

int ClampFrameRate(int fps) { return std::clamp(fps, 1, kMaxFrameRate); }

PresetPlan PlanResolutionPreset(int width, int height, int preset, int step, int current_fps) {
  PresetPlan plan;
  int rate_step = step;
  switch (preset) {
    case 0:
      plan.set_size = width >= 1 && height >= 1;
      plan.width = width;
      plan.height = height;
      break;
    case 1:
    case 2: plan = {true, 1280, 720}; rate_step = 10; break;
    case 3: plan = {true, 1600, 900}; rate_step = 10; break;
    case 4: plan = {true, 1600, 900}; rate_step = 15; break;
    default: plan = {true, 1920, 1080}; rate_step = 20; break;
  }
  int fps = current_fps;
  if (rate_step == -1) {
    fps = current_fps - 5;
  } else if (rate_step == -2) {
    fps = current_fps + 5;
  } else if (rate_step != 0) {
    fps = rate_step;
  }
  plan.fps = ClampFrameRate(fps);
  return plan;
}

}  // namespace tolvane
