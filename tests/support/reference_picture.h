#pragma once

// Screen areas compared with reviewed screenshots kept in the source tree. Include after
// <gtest/gtest.h> (Xlib's macros break gtest's headers).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace tolvane::test {

// A root-window area as an RGB24 image; the caller destroys it (null when unreadable).
inline cairo_surface_t* CaptureScreenArea(Display* d, int x, int y, int width, int height) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (img == nullptr) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(s);
  unsigned char* out = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int row = 0; row < height; ++row) {
    auto* px = reinterpret_cast<uint32_t*>(out + row * stride);
    for (int col = 0; col < width; ++col) {
      px[col] = static_cast<uint32_t>(XGetPixel(img, col, row)) & 0xFFFFFF;
    }
  }
  cairo_surface_mark_dirty(s);
  XDestroyImage(img);
  return s;
}

// Pixels of `a` and `b` (same size) farther apart than a text edge drawn a little
// differently would be (or than `tolerance` in a channel), per thousand; -1 when the
// sizes differ.
inline int DifferingPerMille(cairo_surface_t* a, cairo_surface_t* b, int tolerance = 48) {
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return -1;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  long differing = 0;
  for (int y = 0; y < h; ++y) {
    const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) +
                                                       y * cairo_image_surface_get_stride(a));
    const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) +
                                                       y * cairo_image_surface_get_stride(b));
    for (int x = 0; x < w; ++x) {
      for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((ra[x] >> shift) & 0xFF) -
                     static_cast<int>((rb[x] >> shift) & 0xFF)) > tolerance) {
          ++differing;
          break;
        }
      }
    }
  }
  return static_cast<int>(differing * 1000 / (static_cast<long>(w) * h));
}

// Compares what `capture` returns with the PNG `reference` until at most 5 per mille of the
// pixels differ or about ten seconds have passed (a window paints a while after it maps);
// each try is written to `actual` in the working directory. With
// TOLVANE_UPDATE_REFERENCES=1 the capture first replaces the reference, for review.
// Returns the last difference (-1: the sizes differ).
inline int CompareWithReference(const std::function<cairo_surface_t*()>& capture,
                                const std::string& reference, const std::string& actual) {
  using namespace std::chrono_literals;
  if (std::getenv("TOLVANE_UPDATE_REFERENCES") != nullptr) {
    std::this_thread::sleep_for(2s);  // only when writing references: let every image load
    cairo_surface_t* shot = capture();
    if (shot == nullptr) return -1;
    cairo_surface_write_to_png(shot, reference.c_str());
    cairo_surface_destroy(shot);
  }
  cairo_surface_t* expected = cairo_image_surface_create_from_png(reference.c_str());
  if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(expected);
    return -1;
  }
  int differing = -1;
  for (int i = 0; i < 100; ++i) {
    cairo_surface_t* shot = capture();
    if (shot == nullptr) break;
    differing = DifferingPerMille(shot, expected);
    cairo_surface_write_to_png(shot, actual.c_str());
    cairo_surface_destroy(shot);
    if (differing >= 0 && differing <= 5) break;
    std::this_thread::sleep_for(100ms);
  }
  cairo_surface_destroy(expected);
  return differing;
}

}  // namespace tolvane::test
