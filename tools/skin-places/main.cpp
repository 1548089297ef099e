// skin-places: where the named controls of one of the program's windows lie, so that a
// driver can press them with real pointer input.
//
//   skin-places LAYOUT [+NAME | -NAME]... NAME...
//
// Builds LAYOUT ("basic/basic.xml", relative to the theme) from the skin embedded in the
// program, with the kit that builds the program's windows and on the same X display (so
// with the same fonts and display scale), in an off-screen window of the layout's size.
// +NAME shows and -NAME hides a control first, as the window does at run time. Prints
// one line per NAME: "NAME X Y WIDTH HEIGHT", relative to the window's top-left corner;
// the NAME "@window" gives the window's own size (which tells the program's boxes apart).
// Exits 1 when a name is missing or not shown, 2 on bad arguments, 3 without a display.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/kit_control.h"
#include "kit/language_table.h"
#include "kit/layout_builder.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"

namespace {

using namespace tolvane;

// The program's skin package paths (see the program's start-up).
constexpr const char* kSkinRoot = "resources_vantor/";
constexpr const char* kTheme = "resources_vantor/themes/default/";

bool LoadSkin() {
  if (!KitOpenSkinPackage(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize())) {
    return false;
  }
  KitSetResourceRoot(kTheme);
  if (!KitLoadGlobalResources("global.xml")) return false;
  std::vector<uint8_t> bytes;
  if (KitReadSkinPackageEntry(std::string(kSkinRoot) + "lang/en_US/gdstrings.ini", &bytes)) {
    KitLoadLanguageFromMemory(bytes.data(), bytes.size());
  }
  KitSetUsePrivateFonts(true);
  if (KitReadSkinPackageEntry(std::string(kSkinRoot) + "fonts/SourceHanSansCN-Regular.ttf",
                              &bytes)) {
    KitAddFontFromMemory(bytes.data(), bytes.size());
  }
  return true;
}

void Settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LAYOUT [+NAME | -NAME]... NAME...\n", argv[0]);
    return 2;
  }
  KitThreadRegistry::RegisterCurrentThread(kKitUiThreadId);
  if (!KitInitGui()) {
    std::fprintf(stderr, "skin-places: no X display\n");
    return 3;
  }
  if (!LoadSkin()) {
    std::fprintf(stderr, "skin-places: cannot load the embedded skin\n");
    return 2;
  }
  const std::string layout_file = argv[1];
  std::vector<uint8_t> bytes;
  KitBuiltLayout layout;
  const size_t slash = layout_file.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : layout_file.substr(0, slash);
  if (!KitReadResource(layout_file, &bytes) ||
      !KitBuildLayout(std::string(bytes.begin(), bytes.end()), folder, true, &layout)) {
    std::fprintf(stderr, "skin-places: cannot build %s\n", layout_file.c_str());
    return 2;
  }
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_widget_set_size_request(window, layout.frame.width, layout.frame.height);
  gtk_container_add(GTK_CONTAINER(window), layout.root);
  gtk_widget_show_all(window);

  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg[0] == '+' || arg[0] == '-') && arg.size() > 1) {
      GtkWidget* control = KitFindControlInTree(layout.root, arg.substr(1));
      if (control == nullptr) {
        std::fprintf(stderr, "skin-places: no control %s\n", arg.c_str() + 1);
        return 1;
      }
      KitShowControl(control, arg[0] == '+');
    } else {
      names.push_back(arg);
    }
  }
  Settle();

  int rc = 0;
  for (const std::string& name : names) {
    if (name == "@window") {
      std::printf("%s 0 0 %d %d\n", name.c_str(), layout.frame.width, layout.frame.height);
      continue;
    }
    GtkWidget* control = KitFindControlInTree(layout.root, name);
    int x = 0, y = 0;
    if (control == nullptr || !gtk_widget_is_visible(control) ||
        !gtk_widget_translate_coordinates(control, layout.root, 0, 0, &x, &y)) {
      std::fprintf(stderr, "skin-places: %s is not shown\n", name.c_str());
      rc = 1;
      continue;
    }
    std::printf("%s %d %d %d %d\n", name.c_str(), x, y, gtk_widget_get_allocated_width(control),
                gtk_widget_get_allocated_height(control));
  }
  gtk_widget_destroy(window);
  KitCloseSkinPackage();
  return rc;
}
