#include "tools/soak/pointer_wiggler.h"

#include <X11/Xlib.h>

#include <cmath>

#include "platform/sys/thread_start.h"

namespace tolvane::soak {

bool PointerWiggler::Start() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  stopping_ = false;
  if (StartThread(thread_, [this, display] { Run(display); }, "soak pointer")) return true;
  XCloseDisplay(display);
  return false;
}

void PointerWiggler::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void PointerWiggler::Run(void* handle) {
  auto* display = static_cast<Display*>(handle);
  const int screen = DefaultScreen(display);
  const double cx = DisplayWidth(display, screen) / 4.0;
  const double cy = DisplayHeight(display, screen) / 2.0;
  const double r = cy / 2;
  for (int i = 0; !stopping_; ++i) {
    const double a = i * 0.2;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0,
                 static_cast<int>(cx + r * std::cos(a)), static_cast<int>(cy + r * std::sin(a)));
    XSync(display, False);
    std::this_thread::sleep_for(step_);
  }
  XCloseDisplay(display);
}

}  // namespace tolvane::soak
