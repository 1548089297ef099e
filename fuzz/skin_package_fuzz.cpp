// The skin package: a zip archive, and the texts read from it at start-up (global.xml
// and the language file). The layouts inside have a target of their own (skin_layout),
// since building them needs GTK.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/global_resources.h"
#include "kit/language_table.h"
#include "kit/skin_package.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KitSkinPackage package;
  if (!package.Open(data, size)) return 0;
  std::vector<uint8_t> entry;
  if (package.ReadEntry("themes/default/global.xml", &entry)) {
    KitGlobalResources resources;
    if (resources.Parse(std::string(entry.begin(), entry.end()))) (void)resources.ToCss();
  }
  if (package.ReadEntry("lang\\en_US\\gdstrings.ini", &entry)) {
    KitLanguageTable table;
    table.LoadFromMemory(entry.data(), entry.size());
    (void)table.Get("STRID_ONLY_SPEAKER");
  }
  (void)package.ReadEntry("./themes/default/basic/basic.xml", &entry);
  (void)package.ReadEntry("/themes/default/public/tray_icon.png", &entry);
  return 0;
}
