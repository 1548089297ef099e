#include "tests/support/window_grab.h"

#include <png.h>

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/x_error_trap.h"

namespace tolvane::test {

Rgb WindowPicture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

namespace {

void SavePng(const WindowPicture& picture, const std::string& name) {
  const char* dir = std::getenv("TOLVANE_SCREENSHOT_DIR");
  if (dir == nullptr || picture.rgb.empty()) return;
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(picture.width);
  out.height = static_cast<png_uint_32>(picture.height);
  out.format = PNG_FORMAT_RGB;
  const std::string path = std::string(dir) + "/" + name + ".png";
  png_image_write_to_file(&out, path.c_str(), 0, picture.rgb.data(), 0, nullptr);
}

}  // namespace

WindowPicture GrabWindow(unsigned long window, const std::string& name) {
  WindowPicture picture;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || window == 0) {
    if (display != nullptr) XCloseDisplay(display);
    return picture;
  }
  XWindowAttributes a{};
  XImage* image = nullptr;
  {
    XErrorTrap trap(display);
    if (XGetWindowAttributes(display, window, &a) != 0 && a.width > 0 && a.height > 0) {
      image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width),
                        static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    }
  }
  if (image != nullptr) {
    picture.width = a.width;
    picture.height = a.height;
    picture.rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        uint8_t* out = &picture.rgb[(static_cast<size_t>(y) * a.width + x) * 3];
        out[0] = static_cast<uint8_t>(p >> 16);
        out[1] = static_cast<uint8_t>(p >> 8);
        out[2] = static_cast<uint8_t>(p);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  SavePng(picture, name);
  return picture;
}

}  // namespace tolvane::test
