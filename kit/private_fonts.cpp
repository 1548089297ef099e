/*
 * Registers in-memory fonts with fontconfig as application fonts by writing them to anonymous
 * memory files that fontconfig opens through their /proc/self/fd paths, then tells pango's font
 * map to reload. The descriptors stay open in a mutex-guarded list until removal clears every
 * application font, reloads pango, and only then closes them.
 */
#include "kit/private_fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

std::mutex g_mutex;
std::vector<int> g_font_fds;
// A plain flag that registration never reads; it is atomic so any thread may set or read it.
std::atomic<bool> g_use_private{false};

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    // A write may store fewer bytes than asked; the loop moves past each partial write and gives
    // up on an error or on a write of zero bytes.
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void ReloadPangoFonts() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
}

}  // namespace

bool KitAddFontFromMemory(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size == 0) return false;
  const int fd = memfd_create("kit-font", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (!WriteAll(fd, bytes, size)) {
    close(fd);
    return false;
  }
  // The descriptor must stay open after a successful add, because fontconfig reaches the bytes
  // only through this path.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FcConfig* config = FcConfigGetCurrent();
  if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
    Trace("kit: fontconfig refused the private font");
    close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_font_fds.push_back(fd);
  }
  ReloadPangoFonts();
  return true;
}

void KitSetUsePrivateFonts(bool use) { g_use_private = use; }

bool KitUsePrivateFonts() { return g_use_private; }

void KitRemovePrivateFonts() {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    fds.swap(g_font_fds);
  }
  if (fds.empty()) return;
  // Fontconfig and pango are cleared and reloaded before the descriptors close, so nothing still
  // refers to the memory files when they go.
  FcConfigAppFontClear(FcConfigGetCurrent());
  ReloadPangoFonts();
  for (int fd : fds) close(fd);
}

}  // namespace tolvane
