#pragma once

#include <cstddef>
#include <cstdint>

// Packed I420 pictures: the Y plane (stride width), then U and V, each with stride
// (width + 1) / 2 and (height + 1) / 2 rows, so odd sizes keep the planes apart.
namespace tolvane {

size_t I420Size(int width, int height);
inline int ChromaWidth(int width) { return (width + 1) / 2; }
inline int ChromaHeight(int height) { return (height + 1) / 2; }

// 32-bit B,G,R,X source (rows of src_stride bytes; 0 means width x 4) to I420 at the
// source size in `scratch` (I420Size(src) bytes, or nullptr to use a temporary), then
// box-scaled into `dst`. Equal sizes convert straight into `dst`. False on empty sizes.
bool ConvertArgbToI420Scaled(const uint8_t* argb, int src_width, int src_height,
                             uint8_t* scratch, uint8_t* dst, int dst_width, int dst_height,
                             int src_stride = 0);

// Box-filtered scale between two packed I420 pictures.
bool ScaleI420(const uint8_t* src, int src_width, int src_height, uint8_t* dst, int dst_width,
               int dst_height);

}  // namespace tolvane
