#include "engine/media/scale_i420.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <vector>

namespace tolvane {
namespace {

struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int y_stride;
  int uv_stride;
};

Planes PlanesOf(uint8_t* picture, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(ChromaWidth(width)) * ChromaHeight(height);
  return Planes{picture, picture + luma, picture + luma + chroma, width, ChromaWidth(width)};
}

bool Valid(int width, int height) { return width > 0 && height > 0; }

}  // namespace

size_t I420Size(int width, int height) {
  if (!Valid(width, height)) return 0;
  return static_cast<size_t>(width) * height +
         2 * static_cast<size_t>(ChromaWidth(width)) * ChromaHeight(height);
}

bool ConvertArgbToI420Scaled(const uint8_t* argb, int src_width, int src_height,
                             uint8_t* scratch, uint8_t* dst, int dst_width, int dst_height,
                             int src_stride) {
  if (!Valid(src_width, src_height) || !Valid(dst_width, dst_height)) return false;
  const bool same_size = src_width == dst_width && src_height == dst_height;
  std::vector<uint8_t> temporary;
  uint8_t* i420 = same_size ? dst : scratch;
  if (i420 == nullptr) {
    temporary.resize(I420Size(src_width, src_height));
    i420 = temporary.data();
  }
  const Planes p = PlanesOf(i420, src_width, src_height);
  const int stride = src_stride > 0 ? src_stride : src_width * 4;
  if (libyuv::ARGBToI420(argb, stride, p.y, p.y_stride, p.u, p.uv_stride, p.v, p.uv_stride,
                         src_width, src_height) != 0) {
    return false;
  }
  if (same_size) return true;
  return ScaleI420(i420, src_width, src_height, dst, dst_width, dst_height);
}

bool ScaleI420(const uint8_t* src, int src_width, int src_height, uint8_t* dst, int dst_width,
               int dst_height) {
  if (!Valid(src_width, src_height) || !Valid(dst_width, dst_height)) return false;
  const Planes s = PlanesOf(const_cast<uint8_t*>(src), src_width, src_height);
  const Planes d = PlanesOf(dst, dst_width, dst_height);
  return libyuv::I420Scale(s.y, s.y_stride, s.u, s.uv_stride, s.v, s.uv_stride, src_width,
                           src_height, d.y, d.y_stride, d.u, d.uv_stride, d.v, d.uv_stride,
                           dst_width, dst_height, libyuv::kFilterBox) == 0;
}

}  // namespace tolvane
