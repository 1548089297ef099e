/*
 * Converts with GLib, which returns null for input that is not valid UTF-8, giving an empty
 * result; otherwise the GLib buffer is copied, then freed.
 */
#include "ui/typed_text.h"

#include <glib.h>

namespace tolvane {

std::u16string TypedTextUtf16(const std::string& text) {
  glong count = 0;
  gunichar2* units = g_utf8_to_utf16(text.c_str(), static_cast<glong>(text.size()), nullptr,
                                     &count, nullptr);
  if (units == nullptr) return {};
  std::u16string out(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(count));
  g_free(units);
  return out;
}

}  // namespace tolvane
