/*
 * Keeps decoded images in one process-wide map from text key to cairo surface, and turns pixbuf or
 * BGRA data into premultiplied ARGB surfaces. KitLookupImage tries the key as given first. It then
 * tries the layout folder joined to the key and passed through KitNormalisePath. On a miss it
 * reads the resource, decodes it through a GdkPixbuf loader and FromPixbuf, and stores the result
 * under the normalised path, null included. The map owns one reference to each non-null surface
 * and Store, KitRemoveImageFromCache and KitClearImageCache release it, so callers only borrow
 * what a lookup returns.
 */
#include "kit/image_cache.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <vector>

#include "kit/layout_builder.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"

namespace tolvane {
namespace {

// Null values remember files that are not there.
std::map<std::string, cairo_surface_t*> g_cache;

// Quoted value of `key='...'` (or "...") inside an image string.
std::string QuotedValue(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::string::npos) {
    // A match counts only at the start of the text or after a space, so key "file" inside
    // "profile='x'" is skipped and the scan resumes past that occurrence.
    const bool starts = pos == 0 || text[pos - 1] == ' ';
    size_t p = pos + key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    if (starts && p < text.size() && text[p] == '=') {
      ++p;
      while (p < text.size() && text[p] == ' ') ++p;
      // Either quote character opens the value, and the next identical one closes it: for
      // "file='a.png' dest='0,9,148,95'" and key "file" the result is a.png. An unclosed quote
      // falls through and the search goes on; no match at all yields the empty string.
      if (p < text.size() && (text[p] == '\'' || text[p] == '"')) {
        const char quote = text[p];
        const size_t end = text.find(quote, p + 1);
        if (end != std::string::npos) return text.substr(p + 1, end - p - 1);
      }
    }
    pos += key.size();
  }
  return "";
}

// Pixbufs are RGB(A), not premultiplied; cairo wants premultiplied native ARGB. (GDK's own
// conversion needs a display, and images are also read before there is one.)
cairo_surface_t* FromPixbuf(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Only 8-bit RGB or RGBA layouts are converted; anything else yields null, which the lookup then
  // caches as a missing image.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    return nullptr;
  }
  const uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Flushing before writing the pixel memory directly and marking it dirty afterwards keeps cairo
  // from drawing over the new pixels or keeping stale copies of them.
  cairo_surface_flush(s);
  uint8_t* out = cairo_image_surface_get_data(s);
  const int out_stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    // Each buffer is addressed through its own stride because the pixbuf may pad its rows; the
    // size_t cast keeps large row offsets from overflowing int.
    const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * out_stride);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = src + x * channels;
      // Premultiplication rounds to nearest: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      // Three-channel pixels use alpha 255, which leaves every colour byte unchanged.
      const uint32_t a = channels == 4 ? p[3] : 255;
      dst[x] = (a << 24) | ((p[0] * a + 127) / 255 << 16) | ((p[1] * a + 127) / 255 << 8) |
               ((p[2] * a + 127) / 255);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

cairo_surface_t* Decode(const std::vector<uint8_t>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  // The loader is closed even when writing failed, and a pixbuf is taken only when both steps
  // succeeded; parse errors are discarded.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  cairo_surface_t* surface = nullptr;
  // A GIF gives its first frame here, which is all the kit shows of an animation.
  GdkPixbuf* pixbuf = ok && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The pixbuf belongs to the loader, so its pixels are copied into a new surface before the
  // loader is released below.
  if (pixbuf != nullptr) surface = FromPixbuf(pixbuf);
  g_object_unref(loader);
  return surface;
}

// Takes over the caller's reference to `surface` and drops the reference held for any previous
// entry under the same key; storing null records the key as absent.
void Store(const std::string& key, cairo_surface_t* surface) {
  auto it = g_cache.find(key);
  if (it != g_cache.end() && it->second != nullptr) cairo_surface_destroy(it->second);
  g_cache[key] = surface;
}

}  // namespace

// Splits on both '/' and '\', drops empty and "." parts, and lets ".." remove the previous part
// (ignored at the root). So "./a//b\..\c" gives "a/c", "../x.png" gives "x.png", and a leading '/'
// is lost.
std::string KitNormalisePath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

bool KitParseImageString(const std::string& text, KitImageRef* out) {
  *out = KitImageRef();
  if (text.empty()) return false;
  const std::string file = QuotedValue(text, "file");
  // Without a file attribute the whole text is the key. With one, hasDest is set only when
  // KitParseIntList reports exactly four numbers from dest.
  if (file.empty()) {
    out->key = text;
    return true;
  }
  out->key = file;
  const std::string dest = QuotedValue(text, "dest");
  out->hasDest = KitParseIntList(dest, out->dest, 4) == 4;
  return true;
}

cairo_surface_t* KitLookupImage(const std::string& folder, const std::string& key) {
  KIT_UI_THREAD_ONLY();
  if (key.empty()) return nullptr;
  // The raw key is tried first so names added with KitAddImageToCache match in any folder. Then,
  // for example, folder "skin/public" and key "../menu/a.png" become "skin/menu/a.png".
  auto it = g_cache.find(key);
  if (it != g_cache.end()) return it->second;
  const std::string path = KitNormalisePath(folder.empty() ? key : folder + "/" + key);
  it = g_cache.find(path);
  if (it != g_cache.end()) return it->second;
  std::vector<uint8_t> bytes;
  cairo_surface_t* surface = KitReadResource(path, &bytes) ? Decode(bytes) : nullptr;
  // Failures are cached as null, so a missing or undecodable file is read only once until its
  // entry is removed or the cache cleared.
  g_cache[path] = surface;
  return surface;
}

void KitAddImageToCache(const std::string& key, cairo_surface_t* surface) {
  KIT_UI_THREAD_ONLY();
  if (key.empty() || surface == nullptr) return;
  // The extra reference belongs to the cache, so the caller still owns, and must release, its own.
  Store(key, cairo_surface_reference(surface));
}

void KitRemoveImageFromCache(const std::string& key) {
  KIT_UI_THREAD_ONLY();
  auto it = g_cache.find(key);
  if (it == g_cache.end()) return;
  // Removing a null entry also forgets that a file was missing, so the next lookup reads it again.
  if (it->second != nullptr) cairo_surface_destroy(it->second);
  g_cache.erase(it);
}

void KitClearImageCache() {
  KIT_UI_THREAD_ONLY();
  // Surfaces nobody else references are freed here, so pointers borrowed from earlier lookups must
  // not be used afterwards.
  for (auto& entry : g_cache) {
    if (entry.second != nullptr) cairo_surface_destroy(entry.second);
  }
  g_cache.clear();
}

cairo_surface_t* KitImageFromBitmap(const uint8_t* bgra, int width, int height, int stride,
                                    bool bottom_up) {
  // Sizes above 16384 on a side and strides shorter than four bytes per pixel are rejected before
  // any surface is made.
  if (bgra == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      stride < width * 4) {
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  uint8_t* out = cairo_image_surface_get_data(s);
  const int out_stride = cairo_image_surface_get_stride(s);
  for (int row = 0; row < height; ++row) {
    // Bottom-up input is flipped while copying: with height 3, output row 0 reads source row 2.
    const uint8_t* src = bgra + static_cast<size_t>(bottom_up ? height - 1 - row : row) * stride;
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(row) * out_stride);
    for (int col = 0; col < width; ++col) {
      const uint32_t b = src[col * 4], g = src[col * 4 + 1], r = src[col * 4 + 2],
                     a = src[col * 4 + 3];
      // Cairo keeps colours premultiplied by alpha.
      dst[col] = (a << 24) | ((r * a + 127) / 255 << 16) | ((g * a + 127) / 255 << 8) |
                 ((b * a + 127) / 255);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace tolvane
