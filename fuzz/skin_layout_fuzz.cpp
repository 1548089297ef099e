// A skin layout document built into GTK controls, with every attribute applied. Needs
// an X display (scripts/fuzz starts a private one); leak checks are off for this
// target, since GTK keeps caches of its own for the life of the process. A GTK or Pango
// warning is a finding too: the kit handed them something they refuse.
#include <gtk/gtk.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/gui.h"
#include "kit/layout_builder.h"

using namespace tolvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!KitInitGui()) {
    std::fprintf(stderr, "skin layout fuzz: no X display\n");
    std::exit(1);
  }
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  // GLib stops on a fatal message with SIGTRAP, which libFuzzer does not catch: make it
  // an abort, so the input is kept.
  std::signal(SIGTRAP, [](int) { std::abort(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  KitBuiltLayout layout;
  if (!KitBuildLayout(xml, "basic", false, &layout) || layout.root == nullptr) return 0;
  g_object_ref_sink(layout.root);
  gtk_widget_destroy(layout.root);
  g_object_unref(layout.root);
  return 0;
}
