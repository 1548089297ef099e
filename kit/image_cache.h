#pragma once

#include <cstdint>
#include <string>

#include "kit/kit_control.h"

typedef struct _cairo_surface cairo_surface_t;

// Images the controls paint, cached by text. A key is looked up in the cache as it
// stands first (names put there by code, such as "D:\12345", are not files), then as a
// skin file relative to the layout's folder ("../public/x.png" works). A missing or
// unreadable image is cached as absent and simply not drawn. UI thread only.
namespace tolvane {

// "a.png" or "file='a.png' dest='0,9,148,95'" into an image reference; false when empty.
bool KitParseImageString(const std::string& text, KitImageRef* out);

// The image for `key` as seen from a layout in `folder`; null when there is none. The
// cache keeps the reference. At a display scale of 150 % or more a skin file's double-size
// drawing "NAME@2x.png" is taken when the skin has one (painting scales every image into
// its place, so only the sharpness changes).
cairo_surface_t* KitLookupImage(const std::string& folder, const std::string& key);
// The same at a given scale in percent (KitLookupImage passes KitDisplayScale()).
cairo_surface_t* KitLookupImageAtScale(const std::string& folder, const std::string& key,
                                       int scale);
// "basic/a.png" -> "basic/a@2x.png".
std::string KitDoubleSizeImagePath(const std::string& path);

// Puts `surface` in the cache under `key` (taking a reference); replaces what was there.
void KitAddImageToCache(const std::string& key, cairo_surface_t* surface);
void KitRemoveImageFromCache(const std::string& key);
void KitClearImageCache();

// A 32-bit BGRA bitmap (alpha not premultiplied; rows bottom-up when `bottom_up`, as
// device-independent bitmaps store them) as a new image surface; null when the sizes are
// bad. The caller owns the result.
cairo_surface_t* KitImageFromBitmap(const uint8_t* bgra, int width, int height, int stride,
                                    bool bottom_up);

// "public/../menu/a.png" → "menu/a.png"; leading ".." that would leave the root are dropped.
std::string KitNormalisePath(const std::string& path);

}  // namespace tolvane
